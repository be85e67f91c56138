/*
 * Keeps the box's text as a list of lines, one document block to a line. Even an empty document
 * has one block, so hasAppended_ tells a box without lines from one whose only line is empty.
 * Appending, setting and clearing keep the flag in step, and the readers ask HasLines first, which
 * also counts text the user typed.
 */
#include "app/memo.h"

#include "outputlog/displaytext.h"

#include <QContextMenuEvent>
#include <QMenu>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>

#include <memory>

TMemo::TMemo(QWidget* parent) : QPlainTextEdit(parent) {}

bool TMemo::HasLines() const {
    return hasAppended_ || !document()->isEmpty();
}

void TMemo::AppendText(const std::string& text) {
    QTextCursor cursor(document());
    cursor.movePosition(QTextCursor::End);
    // The first text fills the block that an empty document already has, and a later one opens a
    // new block: appending "" and then "a" gives the two lines "" and "a".
    if (HasLines()) {
        cursor.insertBlock();
    }
    cursor.insertText(DisplayText(text));
    hasAppended_ = true;
    verticalScrollBar()->setValue(verticalScrollBar()->maximum());
}

void TMemo::ClearLines() {
    clear();
    hasAppended_ = false;
}

void TMemo::SetLines(const std::vector<std::string>& texts) {
    QStringList lines;
    lines.reserve(static_cast<qsizetype>(texts.size()));
    for (const std::string& text : texts) {
        lines.append(DisplayText(text));
    }
    setPlainText(lines.join(QLatin1Char('\n')));
    // A list of one empty text leaves the document empty but still counts as one line.
    hasAppended_ = !texts.empty();
}

QStringList TMemo::Lines() const {
    if (!HasLines()) {
        return {};
    }
    return toPlainText().split(QLatin1Char('\n'));
}

QString TMemo::ReportText() const {
    QString text;
    if (!HasLines()) {
        return text;
    }
    // Block by block: toPlainText would turn a no-break space into a plain one.
    for (QTextBlock block = document()->begin(); block.isValid(); block = block.next()) {
        // A line break typed with Shift+Enter stays inside its block.
        text += block.text().replace(QChar::LineSeparator, QLatin1Char('\n'));
        text += QLatin1Char('\n');
    }
    return text;
}

void TMemo::contextMenuEvent(QContextMenuEvent* event) {
    const std::unique_ptr<QMenu> menu(createStandardContextMenu());
    if (!actions().isEmpty()) {
        menu->addSeparator();
        menu->addActions(actions());
    }
    menu->exec(event->globalPos());
}
