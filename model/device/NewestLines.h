// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstddef>
#include <deque>
#include <iterator>
#include <memory>
#include <string>

namespace nolvar {

// The newest lines, newest first, as the main window's list shows them: a value that is
// cheap to copy, so that every received line's record can hold the list as it was. Copies
// share the lines they have in common; adding a line to one copy leaves the others as they
// are. Each list keeps at most a bounded number of lines alive, however long it lived.
class TNewestLines
{
    struct TNode
    {
        std::string text;
        std::shared_ptr<const TNode> older;
        std::size_t chain = 1; // nodes from this one to the oldest one kept
    };

public:
    class const_iterator
    {
    public:
        using iterator_category = std::forward_iterator_tag;
        using value_type = std::string;
        using difference_type = std::ptrdiff_t;
        using pointer = const std::string*;
        using reference = const std::string&;

        const_iterator() = default;
        reference operator*() const noexcept { return FNode->text; }
        pointer operator->() const noexcept { return &FNode->text; }
        const_iterator& operator++() noexcept
        {
            FNode = --FLeft == 0 ? nullptr : FNode->older.get();
            return *this;
        }
        const_iterator operator++(int) noexcept
        {
            const_iterator before = *this;
            ++*this;
            return before;
        }
        friend bool operator==(const const_iterator& a, const const_iterator& b) noexcept
        {
            return a.FNode == b.FNode;
        }

    private:
        friend class TNewestLines;
        const_iterator(const TNode* node, std::size_t left) noexcept
            : FNode(left == 0 ? nullptr : node), FLeft(left)
        {}
        const TNode* FNode = nullptr;
        std::size_t FLeft = 0;
    };
    using iterator = const_iterator;
    using value_type = std::string;
    using size_type = std::size_t;

    std::size_t size() const noexcept { return FSize; }
    bool empty() const noexcept { return FSize == 0; }
    const_iterator begin() const noexcept { return {FNewest.get(), FSize}; }
    const_iterator end() const noexcept { return {}; }
    // front() and back() need a line; index must be below size() (it walks the list).
    const std::string& front() const noexcept { return FNewest->text; }
    const std::string& back() const noexcept { return (*this)[FSize - 1]; }
    const std::string& operator[](std::size_t index) const noexcept;

    // Adds a line on top; with more than `keep` lines, the oldest is dropped.
    void push_front(std::string line, std::size_t keep);

    friend bool operator==(const TNewestLines& a, const TNewestLines& b);
    friend bool operator==(const TNewestLines& a, const std::deque<std::string>& b);

private:
    // A node holding text on top of older.
    static std::shared_ptr<const TNode> Link(std::string text, std::shared_ptr<const TNode> older);

    std::shared_ptr<const TNode> FNewest;
    std::size_t FSize = 0;
};

} // namespace nolvar
