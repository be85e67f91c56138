#pragma once

// What the audio library said during the window's runs (platform/librarywords.h): for each run,
// newest first, its title, its findings, and each call that wrote lines or failed under the
// heading the terminal gives it, its lines indented. The texts are diagnostics/'s, as on stderr.

#include "platform/librarywords.h"

#include <QStringList>
#include <QWidget>

#include <vector>

class QListWidget;

class LibraryMessagesView : public QWidget {
    Q_OBJECT
public:
    explicit LibraryMessagesView(QWidget* parent = nullptr);

    // Puts a run's calls above the earlier runs'; a run whose library said nothing adds nothing.
    void AddRun(const QString& title, const std::vector<platform::CaughtCall>& calls);

    // The rows as shown, from the top.
    QStringList Lines() const;

private:
    void CopySelected();

    QListWidget* list_;
};
