#include "promises/harness.h"
#include "promises/promises.h"

#include "loopback/engine.h"
#include "platform/foreigncall.h"

#include <memory>

namespace promises {
namespace {

Outcome Failed(Verdict verdict, const Failure& failure) {
    return {verdict, {}, {}, failure, {}};
}

// Runs the check, initialising the library around it when `initialise` says so.
Outcome Run(const Promise& promise, const Target& target, bool initialise) {
    bool initialised = false;
    try {
        if (initialise) {
            Must(Call::Initialize, Pa_Initialize());
            initialised = true;
        }
        Outcome outcome = promise.check(target);
        if (initialised) {
            Pa_Terminate();
        }
        return outcome;
    } catch (const CallFailed& failed) {
        if (initialised) {
            Pa_Terminate();
        }
        return Failed(failed.verdict, failed.failure);
    } catch (const platform::LibraryFault& fault) {
        // The library's state is not to be trusted after a fault: no terminate, and the next
        // promise initialises it anew.
        return {Verdict::Broken, {}, {}, {}, fault.what()};
    }
}

bool DeviceUnavailable(const Outcome& outcome) {
    return outcome.failure && outcome.failure->error == paDeviceUnavailable;
}

// The library initialised once for the promises that run streams, with the input kept
// recording: a sound server may wake an idle sink only every few seconds (PulseAudio's null
// sink: every 2 s), and each promise's streams would otherwise wait for it.
class Session {
public:
    explicit Session(const Target& target) : target_(target) {}
    ~Session() { End(); }
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    Outcome Check(const Promise& promise) {
        if (!promise.initialises) {
            // It cycles the library itself, which must then be wholly terminated.
            End();
            return Run(promise, target_, false);
        }
        if (!initialised_) {
            if (const PaError error = Pa_Initialize(); error != paNoError) {
                return Failed(Verdict::Untested, {Call::Initialize, error});
            }
            initialised_ = true;
            Awaken();
        }
        Outcome outcome = Run(promise, target_, false);
        // A device that cannot be opened twice: the promise needs it more.
        if (DeviceUnavailable(outcome) && awake_ != nullptr && awake_->Running()) {
            awake_->Close();
            keepAwake_ = false;
            outcome = Run(promise, target_, false);
        }
        if (!outcome.fault.empty()) {
            Forget();
        }
        return outcome;
    }

private:
    void Awaken() {
        if (!keepAwake_ || target_.input == paNoDevice) {
            return;
        }
        loopback::Endpoint input;
        input.device = target_.input;
        awake_ = std::make_unique<loopback::KeepAwake>(input);
        awake_->WaitUntilAwake(2500);
    }

    void End() {
        if (awake_ != nullptr) {
            awake_->Close();
            awake_.reset();
        }
        if (initialised_) {
            Pa_Terminate();
            initialised_ = false;
        }
    }

    // After a fault inside the library its stream is closed, as the promise's own were, but the
    // library is not terminated: the next promise initialises it anew.
    void Forget() {
        awake_.reset();
        initialised_ = false;
    }

    Target target_;
    bool initialised_ = false;
    bool keepAwake_ = true;
    std::unique_ptr<loopback::KeepAwake> awake_;
};

} // namespace

Outcome Check(const Promise& promise, const Target& target) {
    return Run(promise, target, promise.initialises);
}

std::vector<Outcome> CheckAll(const Target& target, const std::function<bool()>& stop,
                              const std::function<void(const Promise&, const Outcome&)>& done) {
    std::vector<Outcome> outcomes;
    Session session(target);
    for (const Promise& promise : Table()) {
        if (stop && stop()) {
            break;
        }
        outcomes.push_back(session.Check(promise));
        if (done) {
            done(promise, outcomes.back());
        }
    }
    return outcomes;
}

} // namespace promises
