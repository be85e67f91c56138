#pragma once

// A text of the output log as the window and the JSON show it: its bytes read as UTF-8, each
// malformed sequence one U+FFFD, a CR LF inside it a line break.

#include <QString>

#include <string>

inline QString DisplayText(const std::string& text) {
    QString display = QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
    display.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    return display;
}
