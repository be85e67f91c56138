#pragma once

// Controls made the same way across the window's dialogs: an object name for scripts, and a name
// and a description for screen readers.

class QComboBox;
class QPushButton;
class QString;
class QWidget;

QComboBox* Choice(QWidget* parent, const char* object, const char* name, const char* described);
QPushButton* Button(QWidget* parent, const QString& text, const char* object,
                    const char* described);
