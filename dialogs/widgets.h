#pragma once

// Controls made the same way across the window's dialogs: an object name for scripts, and a name
// and a description for screen readers; the colour beside a verdict in their tables.

class QColor;
class QComboBox;
class QPushButton;
class QString;
class QWidget;

QComboBox* Choice(QWidget* parent, const char* object, const char* name, const char* described);
QPushButton* Button(QWidget* parent, const QString& text, const char* object,
                    const char* described);

// How a verdict in a table went; its text says the same, the colour is for the eye running down
// the column.
enum class Mark { Passed, Findings, Failed, NotRun };
QColor MarkColour(Mark mark);
