#include "promises/harness.h"
#include "promises/promises.h"

#include "platform/foreigncall.h"

namespace promises {
namespace {

Outcome Failed(Verdict verdict, const Failure& failure) {
    return {verdict, {}, {}, failure, {}};
}

} // namespace

Outcome Check(const Promise& promise, const Target& target) {
    bool initialised = false;
    try {
        if (promise.initialises) {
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

std::vector<Outcome> CheckAll(const Target& target, const std::function<bool()>& stop,
                              const std::function<void(const Promise&, const Outcome&)>& done) {
    std::vector<Outcome> outcomes;
    for (const Promise& promise : Table()) {
        if (stop && stop()) {
            break;
        }
        outcomes.push_back(Check(promise, target));
        if (done) {
            done(promise, outcomes.back());
        }
    }
    return outcomes;
}

} // namespace promises
