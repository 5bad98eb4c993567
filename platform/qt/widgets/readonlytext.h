#pragma once
// A screen reader's text interface over a text the operator can read but not
// edit (a status panel, the value of a list): the whole text by offsets, no
// caret, no selection, no attributes.

#include <QAccessible>
#include <QAccessibleWidget>
#include <QPoint>
#include <QRect>
#include <QString>

#include <algorithm>

namespace skarvel {

class ReadOnlyAccessibleText : public QAccessibleTextInterface {
public:
    virtual QString wholeText() const = 0;

    void selection(int, int *startOffset, int *endOffset) const override { *startOffset = *endOffset = 0; }
    int selectionCount() const override { return 0; }
    void addSelection(int, int) override {}
    void removeSelection(int) override {}
    void setSelection(int, int, int) override {}
    int cursorPosition() const override { return 0; }
    void setCursorPosition(int) override {}
    QString text(int startOffset, int endOffset) const override
    {
        const QString all = wholeText();
        const int size = int(all.size());
        startOffset = std::clamp(startOffset, 0, size);
        endOffset = endOffset < 0 ? size : std::clamp(endOffset, startOffset, size);
        return all.mid(startOffset, endOffset - startOffset);
    }
    int characterCount() const override { return int(wholeText().size()); }
    QRect characterRect(int) const override { return {}; }
    int offsetAtPoint(const QPoint &) const override { return -1; }
    void scrollToSubstring(int, int) override {}
    QString attributes(int offset, int *startOffset, int *endOffset) const override
    {
        *startOffset = 0;
        *endOffset = std::max(offset, characterCount());
        return {};
    }
};

// A widget whose text is its name and its value, and is read through the text
// interface as well.
class AccessibleReadOnlyTextWidget
    : public QAccessibleWidget
    , public ReadOnlyAccessibleText {
public:
    using QAccessibleWidget::QAccessibleWidget;

    void *interface_cast(QAccessible::InterfaceType type) override
    {
        if (type == QAccessible::TextInterface)
            return static_cast<QAccessibleTextInterface *>(this);
        return QAccessibleWidget::interface_cast(type);
    }

    QString text(QAccessible::Text t) const override
    {
        if (t == QAccessible::Name || t == QAccessible::Value)
            return wholeText();
        return QAccessibleWidget::text(t);
    }
};

} // namespace skarvel
