#include "common/reserved_names.h"

namespace reserved_names {
namespace {

struct Device {
  const char16_t* name;
  const char* shown;  // UTF-8, for messages
};

// COM and LPT take the digits 0 to 9 and the superscripts one, two and three, which Windows
// reads as the digits they show.
constexpr Device kDevices[] = {
    {u"CON", "CON"},
    {u"PRN", "PRN"},
    {u"AUX", "AUX"},
    {u"NUL", "NUL"},
    {u"CONIN$", "CONIN$"},
    {u"CONOUT$", "CONOUT$"},
    {u"CLOCK$", "CLOCK$"},
    {u"COM0", "COM0"},
    {u"COM1", "COM1"},
    {u"COM2", "COM2"},
    {u"COM3", "COM3"},
    {u"COM4", "COM4"},
    {u"COM5", "COM5"},
    {u"COM6", "COM6"},
    {u"COM7", "COM7"},
    {u"COM8", "COM8"},
    {u"COM9", "COM9"},
    {u"COM\u00B9", "COM\u00B9"},
    {u"COM\u00B2", "COM\u00B2"},
    {u"COM\u00B3", "COM\u00B3"},
    {u"LPT0", "LPT0"},
    {u"LPT1", "LPT1"},
    {u"LPT2", "LPT2"},
    {u"LPT3", "LPT3"},
    {u"LPT4", "LPT4"},
    {u"LPT5", "LPT5"},
    {u"LPT6", "LPT6"},
    {u"LPT7", "LPT7"},
    {u"LPT8", "LPT8"},
    {u"LPT9", "LPT9"},
    {u"LPT\u00B9", "LPT\u00B9"},
    {u"LPT\u00B2", "LPT\u00B2"},
    {u"LPT\u00B3", "LPT\u00B3"},
};

char16_t AsciiUpper(char16_t c) { return c >= u'a' && c <= u'z' ? static_cast<char16_t>(c - u'a' + u'A') : c; }

bool SameName(const char16_t* base, size_t length, const char16_t* device) {
  size_t at = 0;
  for (; at < length && device[at] != 0; ++at) {
    if (AsciiUpper(base[at]) != device[at]) return false;
  }
  return at == length && device[at] == 0;
}

}  // namespace

const char* DeviceNameOf(const char16_t* component, size_t length) {
  size_t base = 0;
  while (base < length && component[base] != u'.') ++base;
  while (base > 0 && component[base - 1] == u' ') --base;
  for (const Device& device : kDevices) {
    if (SameName(component, base, device.name)) return device.shown;
  }
  return nullptr;
}

}  // namespace reserved_names
