// The format support probe against the test double.

#include "form_test.h"

#include "diagnostics/formatinfo.h"
#include "diagnostics/patests.h"
#include "outputlog/outputlog.h"

#include <memory>

namespace {

// What one support question asked, taken from the parameter block that carried it. `input` is true
// only when the input block came alone.
struct Question {
    bool input;
    int device;
    int channels;
    PaSampleFormat format;
    double latency;
    double rate;
};

// Records every question and refuses 192000 Hz and formats other than paInt16.
fakepa::FormatAnswer Recorder(std::shared_ptr<std::vector<Question>> questions) {
    // The lambda holds its own share of the vector, so the answers of several devices go into one
    // list in the order asked, and the test can still read it afterwards.
    return [questions](const PaStreamParameters* in, const PaStreamParameters* out, double rate) {
        // At least one of the two blocks must be given, as the chosen one is read without a check.
        // With both, the input's is recorded.
        const PaStreamParameters* block = in != nullptr ? in : out;
        questions->push_back({in != nullptr && out == nullptr, block->device, block->channelCount,
                              block->sampleFormat, block->suggestedLatency, rate});
        // The order of the checks decides the error: a device without channels reports that at any
        // rate, and at 192000 Hz an unsupported format is still answered with the invalid rate.
        if (block->channelCount == 0) {
            return static_cast<PaError>(paInvalidChannelCount);
        }
        if (rate == 192000.0) {
            return static_cast<PaError>(paInvalidSampleRate);
        }
        return static_cast<PaError>(block->sampleFormat == paInt16 ? paFormatIsSupported
                                                                   : paSampleFormatNotSupported);
    };
}

// The 24 lines expected for one device: its name, the default rate, 13 fixed rates, 8 formats and
// a closing line. An empty `refusal` means that 192000 Hz alone is refused; otherwise each rate
// and format line carries the refusal.
std::vector<std::string> ExpectedDevice(int number, const std::string& name,
                                        const char* defaultRate, const std::string& refusal) {
    auto rateLine = [&](const std::string& rate) {
        const double value = std::stod(rate);
        if (!refusal.empty()) {
            return "Sample rate:\t" + rate + " : Error: " + refusal;
        }
        return "Sample rate:\t" + rate +
               (value == 192000.0 ? std::string(" : Error: Invalid sample rate")
                                  : std::string(" : supported"));
    };
    std::vector<std::string> lines = {"Device[" + std::to_string(number) + "] " + name + ":",
                                      rateLine(defaultRate)};
    for (const char* rate : {"8000", "9600", "11025", "12000", "16000", "22050", "24000", "32000",
                             "44100", "48000", "88200", "96000", "192000"}) {
        lines.push_back(rateLine(rate));
    }
    for (const char* format : {"paFloat32", "paInt32", "paInt24", "paInt16", "paInt8", "paUInt8",
                               "paCustomFormat", "paNonInterleaved"}) {
        // Every format is asked at 192000 Hz, which the device refuses.
        lines.push_back(std::string("Sample Format\t") + format + ": " +
                        (refusal.empty() ? "Invalid sample rate" : refusal));
    }
    lines.push_back("\r\n");
    return lines;
}

fakepa::Device AskedDevice(const std::string& name, int inputs, int outputs, double rate,
                           std::shared_ptr<std::vector<Question>> questions) {
    fakepa::Device device;
    device.name = name;
    device.maxInputChannels = inputs;
    device.maxOutputChannels = outputs;
    device.defaultSampleRate = rate;
    device.formatAnswer = Recorder(std::move(questions));
    return device;
}

using FormatInfoTest = FormTest;

TEST_F(FormatInfoTest, AsksEveryRateAndFormatOfEveryDevice) {
    auto questions = std::make_shared<std::vector<Question>>();
    // The channel counts differ so that the record shows which side was asked: 4 means the inputs.
    // The second device has no channels and must be asked all the same.
    const fakepa::Device duplex = AskedDevice("duplex", 4, 2, 48000, questions);
    const fakepa::Device silent = AskedDevice("silent", 0, 0, 11025, questions);
    // Replaces the empty host API that the fixture installed, and has to come before the click
    // that starts the probe.
    fakepa::Install(fakepa::OneHostApi({duplex, silent}));

    QTest::mouseClick(form->Button8, Qt::LeftButton);

    std::vector<std::string> expected = {"*** Test of Pa_IsFormatSupported ***"};
    for (const auto& device :
         {ExpectedDevice(0, "duplex", "48000", ""),
          ExpectedDevice(1, "silent", "11025", "Invalid number of channels")}) {
        expected.insert(expected.end(), device.begin(), device.end());
    }
    EXPECT_EQ(MemoLines(), LinesOf(expected));

    // Each device gets 22 questions: the default rate, the 13 fixed rates and the 8 formats.
    ASSERT_EQ(questions->size(), 2u * 22u);
    for (std::size_t i = 0; i < questions->size(); ++i) {
        const Question& q = (*questions)[i];
        const bool first = i < 22;
        SCOPED_TRACE(i);
        // The device with inputs is asked with the input block alone; the one without is asked
        // through an output block.
        EXPECT_EQ(q.input, first);
        EXPECT_EQ(q.device, first ? 0 : 1);
        EXPECT_EQ(q.channels, first ? 4 : 0);
        EXPECT_EQ(q.latency, 0.0);
        // The position within the device's own 22 questions: 0 to 13 are the rates, all asked in
        // paInt16, and 14 to 21 the formats, so question 14 takes SampleFormats[0].
        const std::size_t n = i % 22;
        EXPECT_EQ(q.format, n < 14 ? paInt16 : patests::SampleFormats[n - 14]);
        if (n >= 14) {
            EXPECT_EQ(q.rate, 192000.0);
        }
    }
    EXPECT_EQ((*questions)[21].format, static_cast<PaSampleFormat>(paNonInterleaved));
    // The default rate comes first and again in its place among the fixed ones, where 48000 is the
    // tenth. It is asked twice, not skipped.
    EXPECT_EQ((*questions)[0].rate, 48000.0);
    EXPECT_EQ((*questions)[10].rate, 48000.0);
    EXPECT_EQ(fakepa::CallNames().front(), "Pa_Initialize");
    EXPECT_EQ(fakepa::CallNames().back(), "Pa_Terminate");
}

TEST_F(FormatInfoTest, HostApiWithoutDevicesWritesTheHeadingAlone) {
    fakepa::Install(fakepa::OneHostApi({}));
    patests::TestFormatInfo();
    EXPECT_EQ(Output(), std::vector<std::string>({"*** Test of Pa_IsFormatSupported ***"}));
}

TEST_F(FormatInfoTest, MissingRecordsAreNotReadAndTheLibraryIsTerminated) {
    fakepa::Device missing;
    // The device is counted but has no record, so the probe must write one line for it and go on
    // to the next device.
    missing.recordIsNull = true;
    fakepa::Install(fakepa::OneHostApi({missing, fakepa::Device{}}));
    patests::TestFormatInfo();
    const std::vector<std::string> output = Output();
    // The heading, one line for the missing record and the 24 lines of the device after it.
    ASSERT_EQ(output.size(), 1u + 1u + 24u);
    EXPECT_EQ(output[1], "Device[0]: no device information for device index 0\r\n");
    EXPECT_EQ(output[2], "Device[1] Device:");

    fakepa::Scenario failing = fakepa::OneHostApi({fakepa::Device{}});
    // When initialization fails, the host API index is itself an error code, and the probe must
    // report it instead of using it. Pa_Terminate is still expected as the last call.
    failing.initializeResult = paInternalError;
    fakepa::Install(failing);
    // Output() would otherwise still hold the lines of the first run.
    patests::ClearOutputList();
    patests::TestFormatInfo();
    EXPECT_EQ(Output(),
              std::vector<std::string>({"*** Test of Pa_IsFormatSupported ***",
                                        "No host API information for host API index -10000"}));
    EXPECT_EQ(fakepa::CallNames().back(), "Pa_Terminate");
}

} // namespace
