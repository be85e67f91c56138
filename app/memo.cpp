#include "app/memo.h"

#include <QScrollBar>
#include <QTextCursor>
#include <QTextDocument>

namespace {

QString ToDisplayText(const std::string& text) {
    QString display = QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
    display.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    return display;
}

} // namespace

TMemo::TMemo(QWidget* parent) : QPlainTextEdit(parent) {}

bool TMemo::HasLines() const {
    return hasAppended_ || !document()->isEmpty();
}

void TMemo::AppendText(const std::string& text) {
    QTextCursor cursor(document());
    cursor.movePosition(QTextCursor::End);
    if (HasLines()) {
        cursor.insertBlock();
    }
    cursor.insertText(ToDisplayText(text));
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
        lines.append(ToDisplayText(text));
    }
    setPlainText(lines.join(QLatin1Char('\n')));
    hasAppended_ = !texts.empty();
}

QStringList TMemo::Lines() const {
    if (!HasLines()) {
        return {};
    }
    return toPlainText().split(QLatin1Char('\n'));
}
