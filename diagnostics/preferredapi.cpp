#include "diagnostics/patests.h"
#include "diagnostics/probesupport.h"

namespace patests {

PaHostApiIndex FindPreferredApiIndex(std::span<const PaHostApiTypeId> table) {
    PaHostApiIndex result = -1;
    for (const PaHostApiTypeId type : table) {
        if (type == static_cast<PaHostApiTypeId>(-1)) {
            continue;
        }
        const PaHostApiIndex index = Pa_HostApiTypeIdToHostApiIndex(type);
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
    return FindPreferredApiIndex(PreferredApis);
}

} // namespace patests
