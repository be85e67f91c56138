#pragma once

// The host APIs the library offers, and the user's choice of one of them in place of the
// preferred-API search.

#include <optional>
#include <string>
#include <vector>

namespace patests {

struct HostApiEntry {
    int index = 0;
    int type = 0;
    int deviceCount = 0;
    // The library's name after the name conversion; `rawName` byte for byte, for matching.
    std::string name;
    std::string rawName;
    bool isDefault = false;
};

struct HostApiListing {
    // Pa_Initialize's result; nothing is listed when it failed.
    int initializeError = 0;
    std::string initializeErrorText;
    std::vector<HostApiEntry> apis;
};

// Initialises the library, lists its host APIs in index order and terminates it again.
HostApiListing ListHostApis();

// The host API that `name` stands for: its name or its first word, either ignoring ASCII case,
// or its decimal type id. A full name wins over a first word; among equals, the lowest index.
std::optional<HostApiEntry> FindHostApi(const HostApiListing& listing, const std::string& name);

// "<index>\t<type id>\t<device count>\t<name>", with "\tdefault" after the default host API.
std::string ListingLine(const HostApiEntry& api);

// "0 (type 8) ALSA, 3 devices; 1 (type 12) JACK Audio Connection Kit, 2 devices", or "nothing".
std::string OfferedHostApis(const HostApiListing& listing);

// The host API type the probes use instead of the preferred-API search; none for the search.
void ChooseHostApiType(std::optional<int> type);
std::optional<int> ChosenHostApiType();

} // namespace patests
