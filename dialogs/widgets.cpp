/*
 * Builds controls that belong to their Qt parent, which deletes them. Texts are read as Latin-1,
 * so UTF-8 beyond ASCII would come out garbled.
 */
#include "dialogs/widgets.h"

#include <QComboBox>
#include <QPushButton>

QComboBox* Choice(QWidget* parent, const char* object, const char* name, const char* described) {
    auto* box = new QComboBox(parent);
    box->setObjectName(QString::fromLatin1(object));
    box->setAccessibleName(QString::fromLatin1(name));
    box->setAccessibleDescription(QString::fromLatin1(described));
    return box;
}

QPushButton* Button(QWidget* parent, const QString& text, const char* object,
                    const char* described) {
    // No accessible name is set here: Qt gives screen readers the button's text instead.
    auto* button = new QPushButton(text, parent);
    button->setObjectName(QString::fromLatin1(object));
    button->setAccessibleDescription(QString::fromLatin1(described));
    return button;
}
