/*
 * Turns the outcomes of the promises into text: a tab-separated line for one promise, and a
 * summary that counts the kept ones and lists the broken and untested by id. Both take their
 * wording from FigureText, which picks the one thing worth saying about an outcome. Table and
 * outcomes are matched by position, so they have to be in the same order.
 */
#include "promises/promises.h"

#include "diagnostics/probesupport.h"

#include <algorithm>

namespace promises {
namespace {

const char* CallName(Call call) {
    // With no default case, a compiler can warn when a new Call lacks its name; the last return
    // serves values outside the enumeration.
    switch (call) {
    case Call::OpenStream:
        return "Pa_OpenStream";
    case Call::StartStream:
        return "Pa_StartStream";
    case Call::StopStream:
        return "Pa_StopStream";
    case Call::AbortStream:
        return "Pa_AbortStream";
    case Call::CloseStream:
        return "Pa_CloseStream";
    case Call::IsStreamActive:
        return "Pa_IsStreamActive";
    case Call::IsStreamStopped:
        return "Pa_IsStreamStopped";
    case Call::SetStreamFinishedCallback:
        return "Pa_SetStreamFinishedCallback";
    case Call::ReadStream:
        return "Pa_ReadStream";
    case Call::WriteStream:
        return "Pa_WriteStream";
    case Call::Initialize:
        return "Pa_Initialize";
    case Call::Terminate:
        return "Pa_Terminate";
    }
    return "a library call";
}

// "dac-time, priming", or "" for none.
std::string Ids(std::span<const Promise> table, const std::vector<Outcome>& outcomes,
                Verdict verdict, bool withFigure) {
    std::string ids;
    // Stops at the shorter of the two, so a run with fewer outcomes than promises lists only those
    // it reached.
    for (std::size_t i = 0; i < outcomes.size() && i < table.size(); ++i) {
        if (outcomes[i].verdict == verdict) {
            ids += (ids.empty() ? "" : ", ") + std::string(table[i].id) +
                   (withFigure ? " (" + FigureText(outcomes[i]) + ")" : "");
        }
    }
    return ids;
}

} // namespace

const char* VerdictWord(Verdict verdict) {
    switch (verdict) {
    case Verdict::Kept:
        return "kept";
    case Verdict::Broken:
        return "broken";
    case Verdict::Untested:
        break;
    }
    return "untested";
}

std::string FailureText(const Failure& failure) {
    return std::string(CallName(failure.call)) +
           " failed: " + patests::LibraryText(Pa_GetErrorText(failure.error));
}

std::string FigureText(const Outcome& outcome) {
    // A fault outranks a failed call, and a failed call outranks the measured figure, so a figure
    // left in the outcome is not shown beside either.
    if (!outcome.fault.empty()) {
        return "fault in " + outcome.fault;
    }
    if (outcome.failure) {
        return FailureText(*outcome.failure);
    }
    return outcome.figure;
}

std::string Line(const Promise& promise, const Outcome& outcome) {
    return std::string(promise.id) + ":\t" + VerdictWord(outcome.verdict) + "\t" +
           FigureText(outcome);
}

std::string Summary(std::span<const Promise> table, const std::vector<Outcome>& outcomes) {
    const auto kept = std::count_if(outcomes.begin(), outcomes.end(), [](const Outcome& outcome) {
        return outcome.verdict == Verdict::Kept;
    });
    // With three of five kept, dac-time broken and priming untested, this gives "3 of 5 kept;
    // broken: dac-time; untested: priming (...)" after the tab, the brackets holding the reason.
    // The total is the number of outcomes, not of promises in the table.
    std::string summary =
        "Promises:\t" + std::to_string(kept) + " of " + std::to_string(outcomes.size()) + " kept";
    const std::string broken = Ids(table, outcomes, Verdict::Broken, false);
    const std::string untested = Ids(table, outcomes, Verdict::Untested, true);
    if (!broken.empty()) {
        summary += "; broken: " + broken;
    }
    if (!untested.empty()) {
        summary += "; untested: " + untested;
    }
    return summary;
}

} // namespace promises
