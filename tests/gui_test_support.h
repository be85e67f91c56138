#pragma once

// Shared fixture for tests that need the main window: a fresh TForm1 as Form1, shown on the
// offscreen platform, and the output list emptied.

#include "app/main1.h"

#include <gtest/gtest.h>

#include <QString>
#include <QStringList>
#include <QTest>

#include <functional>
#include <memory>
#include <string>
#include <vector>

class FormFixture : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    QStringList MemoLines() const;
    // What the probe has written so far (the output list's items).
    std::vector<std::string> Output() const;

    std::unique_ptr<TForm1> form;
};

// The lines that these texts show as in the text box.
QStringList LinesOf(const std::vector<std::string>& texts);

// Runs `action`, which is expected to open a modal message box; the box is dismissed with its
// default button as soon as it shows. Returns the box's text, or a null string if none showed.
QString DismissMessageBoxDuring(const std::function<void()>& action);
