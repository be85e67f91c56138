/*
 * Lists PortAudio's host APIs as plain entries, matches a user's text against them and formats
 * them for output. ListHostApis brackets its queries with Pa_Initialize and Pa_Terminate, so the
 * listing it returns can be searched and printed with the library closed. FindHostApi tries three
 * matchers on that listing through FirstMatch. The chosen type is kept apart in one variable:
 * finding an entry does not choose it, so a caller passes the type to ChooseHostApiType itself.
 */
#include "diagnostics/hostapis.h"

#include "diagnostics/patests.h"
#include "diagnostics/probesupport.h"
#include "outputlog/valuetext.h"

#include <algorithm>
#include <charconv>

namespace patests {
namespace {

std::optional<int> chosenType;

// Only A to Z are folded, whatever the locale; other bytes, such as those of UTF-8 letters, must
// be identical. The size test comes first because std::equal reads as many characters from b as a
// has.
bool EqualIgnoringAsciiCase(const std::string& a, const std::string& b) {
    const auto lower = [](unsigned char c) { return c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c; };
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [&](char x, char y) {
               return lower(static_cast<unsigned char>(x)) == lower(static_cast<unsigned char>(y));
           });
}

std::optional<int> DecimalTypeId(const std::string& text) {
    int value = 0;
    const char* end = text.data() + text.size();
    const auto [ptr, error] = std::from_chars(text.data(), end, value);
    // The whole text must be the number: "8" gives 8, while "8x", " 8", "+8" and a value too large
    // for int give none.
    if (text.empty() || error != std::errc() || ptr != end) {
        return std::nullopt;
    }
    return value;
}

const HostApiEntry* FirstMatch(const HostApiListing& listing,
                               bool (*matches)(const HostApiEntry&, const std::string&),
                               const std::string& name) {
    for (const HostApiEntry& api : listing.apis) {
        if (matches(api, name)) {
            return &api;
        }
    }
    return nullptr;
}

bool FullNameIs(const HostApiEntry& api, const std::string& name) {
    return EqualIgnoringAsciiCase(api.rawName, name);
}

bool FirstWordIs(const HostApiEntry& api, const std::string& name) {
    // Without a space, find gives npos and substr keeps the whole name.
    return EqualIgnoringAsciiCase(api.rawName.substr(0, api.rawName.find(' ')), name);
}

bool TypeIs(const HostApiEntry& api, const std::string& name) {
    // Text that is no number gives an empty optional, which equals no type.
    return DecimalTypeId(name) == api.type;
}

} // namespace

HostApiListing ListHostApis() {
    HostApiListing listing;
    listing.initializeError = Pa_Initialize();
    if (listing.initializeError != paNoError) {
        // Returns without Pa_Terminate, which must only follow a successful Pa_Initialize.
        listing.initializeErrorText = LibraryText(Pa_GetErrorText(listing.initializeError));
        return listing;
    }
    const PaHostApiIndex defaultApi = Pa_GetDefaultHostApi();
    const PaHostApiIndex count = Pa_GetHostApiCount();
    for (PaHostApiIndex index = 0; index < count; ++index) {
        const PaHostApiInfo* info = Pa_GetHostApiInfo(index);
        if (info == nullptr) {
            continue;
        }
        // Stores the texts before Pa_Terminate, which ends the life of the library's records. The
        // index is the library's own, so a skipped null record leaves a gap and does not renumber
        // the rest.
        listing.apis.push_back({index, TypeIdOf(*info), info->deviceCount, NameText(info->name),
                                LibraryText(info->name), index == defaultApi});
    }
    Pa_Terminate();
    return listing;
}

std::optional<HostApiEntry> FindHostApi(const HostApiListing& listing, const std::string& name) {
    // The matcher is the outer loop, so a stronger match later in the list beats a weaker one
    // before it: with "JACK Audio Connection Kit" at 0 and "JACK" at 1, "jack" finds 1.
    for (auto* matches : {&FullNameIs, &FirstWordIs, &TypeIs}) {
        if (const HostApiEntry* api = FirstMatch(listing, matches, name)) {
            return *api;
        }
    }
    return std::nullopt;
}

std::string ListingLine(const HostApiEntry& api) {
    return std::to_string(api.index) + "\t" + std::to_string(api.type) + "\t" +
           std::to_string(api.deviceCount) + "\t" + api.name + (api.isDefault ? "\tdefault" : "");
}

std::string OfferedHostApis(const HostApiListing& listing) {
    std::string text;
    for (const HostApiEntry& api : listing.apis) {
        text += (text.empty() ? "" : "; ") + std::to_string(api.index) + " (type " +
                std::to_string(api.type) + ") " + api.name + ", " +
                std::to_string(api.deviceCount) + (api.deviceCount == 1 ? " device" : " devices");
    }
    return text.empty() ? "nothing" : text;
}

void ChooseHostApiType(std::optional<int> type) {
    chosenType = type;
}

std::optional<int> ChosenHostApiType() {
    return chosenType;
}

} // namespace patests
