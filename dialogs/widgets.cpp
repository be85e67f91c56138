#include "dialogs/widgets.h"

#include <QColor>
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
    auto* button = new QPushButton(text, parent);
    button->setObjectName(QString::fromLatin1(object));
    button->setAccessibleDescription(QString::fromLatin1(described));
    return button;
}

QColor MarkColour(Mark mark) {
    switch (mark) {
    case Mark::Passed:
        return {0x2e, 0x9d, 0x4a};
    case Mark::Findings:
        return {0xe0, 0x8e, 0x0b};
    case Mark::Failed:
        break;
    case Mark::NotRun:
        return {0x9e, 0x9e, 0x9e};
    }
    return {0xd9, 0x30, 0x25};
}
