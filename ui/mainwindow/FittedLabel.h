// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>

#include <array>

class QLabel;

namespace nolvar {

// Sets the texts of a label that never wraps and must always show its whole text, without
// laying out every new text only to learn its width. The label is made as wide as its parent
// leaves it once; a new text whose width is surely within that (an upper bound from the
// advances of the font's Latin-1 characters) only replaces the text, so that the label
// repaints and nothing else moves. A text that may not fit (longer, or with other
// characters) is measured, and the label grows to it; it never shrinks. What the label
// paints is the same as for a label sized to each text: its background is its parent's. Its
// size is fixed, so that a new text does not have its parent's layout worked out again.
//
// The label's font must not change after construction.
class TFittedLabel
{
public:
    explicit TFittedLabel(QLabel* label);

    // Shows text; does nothing when the label shows it already.
    void SetText(const QString& text);

    // text's width is surely within the label's contents as they are now.
    bool Fits(const QString& text) const;

private:
    QLabel* FLabel;
    std::array<float, 256> FAdvances{}; // of each Latin-1 character; 0 for control characters
};

} // namespace nolvar
