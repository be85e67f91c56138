/*
 * Asks the library, for each device of the chosen host API, which sample rates and sample formats
 * it supports. The question is put together in shared variables: the parameter blocks, SampleRate
 * and LastPaError. For each device the blocks are obtained, its default rate and the listed rates
 * are tried, then the listed formats, and the blocks are released.
 */
#include "diagnostics/formatinfo.h"

#include "diagnostics/patests.h"
#include "diagnostics/probesupport.h"
#include "outputlog/outputlog.h"
#include "outputlog/valuetext.h"

#include <string>

namespace patests {

namespace {

// Answer of the library for the current parameter block at SampleRate.
bool AskSupport() {
    LastPaError = Pa_IsFormatSupported(InputParameters, OutputParameters, SampleRate);
    return LastPaError == paFormatIsSupported;
}

void WriteRateLine() {
    const bool supported = AskSupport();
    WriteLine("Sample rate:\t" + FloatText(SampleRate) +
              (supported ? std::string(" : supported") : " : Error: " + LastErrorText()));
}

void WriteFormatLine(const char* name) {
    const bool supported = AskSupport();
    WriteLine("Sample Format\t" + NameText(name) +
              (supported ? std::string(": supported") : ": " + LastErrorText()));
}

void WriteDeviceFormats() {
    // DeviceInfo is read unchecked, so the caller must have had true from FetchDeviceInfo.
    WriteLine("Device[" + std::to_string(LoopIndex) + "] " + NameText(DeviceInfo->name) + ":");
    ObtainParameterBlock(0.0, 0.0);
    SampleRate = DeviceInfo->defaultSampleRate;
    WriteRateLine();
    // The counter starts at 1, hence the minus one where it indexes the list.
    for (InnerLoopIndex = 1; InnerLoopIndex <= static_cast<int>(SampleRates.size());
         ++InnerLoopIndex) {
        SampleRate = SampleRates[InnerLoopIndex - 1];
        WriteRateLine();
    }
    // The input block is preferred, the output block serves when there is no input. SampleRate
    // keeps the last value of the loop above while the formats are tried.
    PaStreamParameters* block = InputParameters != nullptr ? InputParameters : OutputParameters;
    for (InnerLoopIndex = 1; InnerLoopIndex <= static_cast<int>(SampleFormats.size());
         ++InnerLoopIndex) {
        block->sampleFormat = SampleFormats[InnerLoopIndex - 1];
        WriteFormatLine(SampleFormatNames[InnerLoopIndex - 1]);
    }
    // Must follow the last question, since AskSupport passes these blocks to the library.
    ReleaseParameterBlock();
    WriteLine("\r\n");
}

} // namespace

void TestFormatInfo() {
    WriteLine("*** Test of Pa_IsFormatSupported ***");
    LastPaError = Pa_Initialize();
    ForEachDevice(ChooseHostApi(), [] {
        if (FetchDeviceInfo()) {
            WriteDeviceFormats();
        }
        return true;
    });
    LastPaError = Pa_Terminate();
}

} // namespace patests
