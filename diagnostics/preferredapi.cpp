/*
 * Settles which host API the probes use: a type the user chose wins outright, else the preference
 * table is walked in order, and the library's default is the last resort. Nothing here initialises
 * the library; without that, PortAudio's lookups answer with a negative error code, which is
 * passed on as if it were the index.
 */
#include "diagnostics/hostapis.h"
#include "diagnostics/patests.h"
#include "diagnostics/probesupport.h"
#include "outputlog/outputlog.h"

#include <string>

namespace patests {

PaHostApiIndex FindPreferredApiIndex(std::span<const std::int32_t> table) {
    PaHostApiIndex result = -1;
    for (const std::int32_t type : table) {
        if (type == -1) {
            continue;
        }
        const PaHostApiIndex index =
            Pa_HostApiTypeIdToHostApiIndex(static_cast<PaHostApiTypeId>(type));
        // Negative covers a type the library was built without as well as any other error; either
        // way the next entry gets its turn.
        if (index < 0) {
            continue;
        }
        const PaHostApiInfo* info = Pa_GetHostApiInfo(index);
        if (info != nullptr && info->deviceCount > 0) {
            result = index;
            break;
        }
    }
    if (result < 0) {
        result = Pa_GetDefaultHostApi();
    }
    return result;
}

PaHostApiIndex GetPreferredApiIndex() {
    // A host API the user chose replaces the search, whether it has devices or not.
    if (const std::optional<int> type = ChosenHostApiType()) {
        return Pa_HostApiTypeIdToHostApiIndex(static_cast<PaHostApiTypeId>(*type));
    }
    return FindPreferredApiIndex(PreferredApis);
}

void WritePreferredApiIndex() {
    WriteToMemo("*** test of GetPreferredApiIndex ***");
    WriteToMemo("GetPreferredApiIndex = " + std::to_string(GetPreferredApiIndex()));
}

} // namespace patests
