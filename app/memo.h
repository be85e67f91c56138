#pragma once

#include <QPlainTextEdit>
#include <QStringList>

#include <string>
#include <vector>

// The multi-line text box, used as a list of lines: an appended text always starts a line of
// its own, even an empty text as the first line of an empty box, and each CR LF inside a text
// starts a further line.
class TMemo : public QPlainTextEdit {
    Q_OBJECT
public:
    explicit TMemo(QWidget* parent = nullptr);

    // Texts are 8-bit strings read as UTF-8.
    void AppendText(const std::string& text);
    void ClearLines();
    void SetLines(const std::vector<std::string>& texts);

    // The lines as the box shows them (no lines at all for an empty box).
    QStringList Lines() const;
    // The lines as a report file holds them: each ended by "\n", characters as appended.
    QString ReportText() const;

protected:
    // The standard menu, then the box's own actions.
    void contextMenuEvent(QContextMenuEvent* event) override;

private:
    bool HasLines() const;

    // Set once something was appended: an empty document then still holds one empty line.
    bool hasAppended_ = false;
};
