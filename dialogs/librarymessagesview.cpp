/*
 * Shows the captured library output of successive runs as rows of one list. AddRun turns a run
 * into a title, its findings and its calls, and inserts that block at the top, so the list itself
 * is the record and Lines and CopySelected read back from it. The selected rows can be copied by
 * shortcut or context menu, both served by one action.
 */
#include "dialogs/librarymessagesview.h"

#include "diagnostics/findings.h"
#include "diagnostics/librarymessages.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QKeySequence>
#include <QListWidget>
#include <QVBoxLayout>

#include <string>

namespace {

// The length is passed along, so a zero byte in the library's output does not cut the line short;
// bytes that are not valid UTF-8 become replacement characters.
QString Text(const std::string& text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

// The run's rows below its title: the findings first, as the user's first question is why.
std::vector<std::string> RunLines(const std::vector<platform::CaughtCall>& calls) {
    std::vector<std::string> lines = patests::FindingLines(patests::FindCauses(calls));
    for (const platform::CaughtCall& call : calls) {
        lines.push_back(patests::CallHeading(call));
        for (std::string& line : patests::IndentedLines(call)) {
            lines.push_back(std::move(line));
        }
    }
    return lines;
}

} // namespace

LibraryMessagesView::LibraryMessagesView(QWidget* parent)
    : QWidget(parent), list_(new QListWidget(this)) {
    setAccessibleName(QStringLiteral("Library Messages"));
    setAccessibleDescription(QStringLiteral("What the audio library wrote during each run"));
    list_->setObjectName(QStringLiteral("LibraryMessagesList"));
    list_->setAccessibleName(QStringLiteral("Library messages"));
    list_->setAccessibleDescription(
        QStringLiteral("Newest run first: its findings, then each library call that wrote lines "
                       "or failed, with its lines indented; Ctrl+C copies the selected rows"));
    list_->setSelectionMode(QAbstractItemView::ExtendedSelection);
    list_->setUniformItemSizes(true);
    auto* copy = new QAction(QStringLiteral("Copy"), list_);
    copy->setShortcut(QKeySequence::Copy);
    // The shortcut acts while the list has the focus, so Ctrl+C in another part of the window
    // keeps its own meaning there.
    copy->setShortcutContext(Qt::WidgetShortcut);
    connect(copy, &QAction::triggered, this, &LibraryMessagesView::CopySelected);
    list_->addAction(copy);
    // Makes the context menu out of the list's own actions, which is why the action was added to
    // the list and not just connected.
    list_->setContextMenuPolicy(Qt::ActionsContextMenu);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(list_);
}

void LibraryMessagesView::AddRun(const QString& title,
                                 const std::vector<platform::CaughtCall>& calls) {
    if (calls.empty()) {
        return;
    }
    QStringList rows = {title};
    for (const std::string& line : RunLines(calls)) {
        rows << Text(line);
    }
    // At once: a library that wrote a great deal makes many rows.
    list_->insertItems(0, rows);
    QListWidgetItem* heading = list_->item(0);
    QFont bold = heading->font();
    bold.setBold(true);
    heading->setFont(bold);
    list_->scrollToTop();
}

QStringList LibraryMessagesView::Lines() const {
    QStringList lines;
    for (int row = 0; row < list_->count(); ++row) {
        lines << list_->item(row)->text();
    }
    return lines;
}

// The rows are walked from the top, so the copied text has the order shown, whatever order they
// were selected in.
void LibraryMessagesView::CopySelected() {
    QStringList lines;
    for (int row = 0; row < list_->count(); ++row) {
        if (list_->item(row)->isSelected()) {
            lines << list_->item(row)->text();
        }
    }
    // With nothing selected the clipboard keeps what it had. Otherwise the last line ends in a
    // newline too.
    if (!lines.isEmpty()) {
        QApplication::clipboard()->setText(lines.join(QLatin1Char('\n')) + QLatin1Char('\n'));
    }
}
