// SPDX-License-Identifier: GPL-3.0-or-later
#include "device/NewestLines.h"

#include <algorithm>
#include <vector>

namespace nolvar {

// Keeps lines in a singly linked chain of nodes that copies of a list share. push_front links a
// new head, so lists holding the old head are unaffected. FSize bounds what a list shows; older
// nodes may still hang behind that bound until push_front copies the shown lines into a fresh
// chain.
const std::string& TNewestLines::operator[](std::size_t index) const noexcept
{
    const TNode* node = FNewest.get();
    for (; index > 0; --index) {
        node = node->older.get();
    }
    return node->text;
}

std::shared_ptr<const TNewestLines::TNode> TNewestLines::Link(std::string text,
                                                              std::shared_ptr<const TNode> older)
{
    auto node = std::make_shared<TNode>();
    node->text = std::move(text);
    // The count is read before older is moved from in the next step.
    node->chain = older ? older->chain + 1 : 1;
    node->older = std::move(older);
    return node;
}

void TNewestLines::push_front(std::string line, std::size_t keep)
{
    std::shared_ptr<const TNode> node = Link(std::move(line), FNewest);
    FSize = std::min(FSize + 1, keep);
    // With keep 3, the seventh push makes a chain of 7, above 6, and the copy restarts it at 3.
    if (node->chain > 2 * keep) {
        // The lines beyond the list's would stay alive through the older nodes: the list
        // starts a chain of its own, with only its lines, once every `keep` lines.
        std::vector<const std::string*> texts;
        for (const TNode* at = node.get(); texts.size() < FSize; at = at->older.get()) {
            texts.push_back(&at->text);
        }
        std::shared_ptr<const TNode> fresh;
        // Linking goes from oldest to newest, so the newest line ends up as head. The pointers
        // stay valid because node still holds the old chain.
        for (auto text = texts.rbegin(); text != texts.rend(); ++text) {
            fresh = Link(**text, std::move(fresh));
        }
        FNewest = std::move(fresh);
        return;
    }
    FNewest = std::move(node);
}

bool operator==(const TNewestLines& a, const TNewestLines& b)
{
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin());
}

bool operator==(const TNewestLines& a, const std::deque<std::string>& b)
{
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin());
}

} // namespace nolvar
