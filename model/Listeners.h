// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstddef>
#include <deque>
#include <exception>
#include <functional>
#include <stdexcept>
#include <utility>

namespace nolvar {

using TSubscription = std::size_t;

// The listeners of one kind of news, called in the order they subscribed. A listener may
// subscribe and unsubscribe others, itself included, while the news goes round: one that
// subscribes meanwhile hears the next news first, one that unsubscribes hears nothing more.
// What a listener throws goes to the error handler, and the others still hear the news.
// Not thread-safe.
template <typename... Args> class TListeners
{
public:
    using TListener = std::function<void(Args...)>;
    using TErrorHandler = std::function<void(const std::exception& error)>;

    // Returns id. Throws std::invalid_argument for an empty listener.
    TSubscription Add(TSubscription id, TListener listener)
    {
        if (!listener) {
            throw std::invalid_argument("an empty listener");
        }
        FEntries.push_back({id, std::move(listener), true});
        return id;
    }

    // Nothing for an id that is not here.
    void Remove(TSubscription id) noexcept
    {
        for (TEntry& entry : FEntries) {
            entry.active = entry.active && entry.id != id;
        }
        Compact();
    }

    template <typename... News> void Notify(const TErrorHandler& onError, const News&... news)
    {
        ++FNotifying;
        const std::size_t count = FEntries.size(); // not those subscribed meanwhile
        for (std::size_t i = 0; i < count; ++i) {
            if (!FEntries[i].active) {
                continue;
            }
            try {
                FEntries[i].listener(news...);
            } catch (const std::exception& error) {
                Report(onError, error);
            } catch (...) {
                Report(onError, std::runtime_error("unknown error"));
            }
        }
        --FNotifying;
        Compact();
    }

    // Every listener hears the news; then the first error one of them threw is thrown on,
    // for the caller's own error handling.
    template <typename... News> void NotifyThenThrow(const News&... news)
    {
        std::exception_ptr first;
        Notify(
            [&first](const std::exception&) {
                if (!first) {
                    first = std::current_exception();
                }
            },
            news...);
        if (first) {
            std::rethrow_exception(first);
        }
    }

private:
    struct TEntry
    {
        TSubscription id = 0;
        TListener listener;
        bool active = true;
    };

    static void Report(const TErrorHandler& onError, const std::exception& error) noexcept
    {
        if (!onError) {
            return;
        }
        try {
            onError(error);
        } catch (...) {
            // Nothing is left to tell; the next listener still hears the news.
        }
    }

    // While listeners run, removed entries are only marked: the one removed may be running.
    void Compact()
    {
        if (FNotifying == 0) {
            std::erase_if(FEntries, [](const TEntry& entry) { return !entry.active; });
        }
    }

    // A deque: a listener that subscribes another must not move itself while it runs.
    std::deque<TEntry> FEntries;
    int FNotifying = 0;
};

} // namespace nolvar
