// The product key names of the campaign. Parts run side by side, each with products of its own,
// and a variant may damage the name its script carries: the names of two campaign processes
// differ in at least eight places, more than any variant changes, so that no variant names
// another part's product. The neighbour of a name differs from it in one bit: a second product
// of the same case, one damaged bit away.
#pragma once
#include <windows.h>

#include <string>

std::string CampaignKeyName(DWORD processId);
std::string NeighbourKeyName(const std::string& keyName);
