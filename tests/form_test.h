#pragma once

// The main window fixture on the PortAudio test double, with an empty host API installed.

#include "fakes/fake_portaudio.h"
#include "gui_test_support.h"

class FormTest : public FormFixture {
protected:
    void SetUp() override {
        fakepa::Install(fakepa::OneHostApi({}));
        FormFixture::SetUp();
    }
};
