// iconv: code page n is its "CPn", 65001 its "UTF-8".
#include <iconv.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <vector>

#include "transcoding.h"

namespace mkupdate {
namespace {

std::string IconvName(int codePage) { return codePage == 65001 ? "UTF-8" : "CP" + std::to_string(codePage); }

struct IconvCloser {
  void operator()(void* cd) const { iconv_close(static_cast<iconv_t>(cd)); }
};
using IconvHandle = std::unique_ptr<void, IconvCloser>;

IconvHandle Open(int toCodePage, int fromCodePage) {
  iconv_t cd = iconv_open(IconvName(toCodePage).c_str(), IconvName(fromCodePage).c_str());
  if (cd == reinterpret_cast<iconv_t>(-1)) return IconvHandle();
  return IconvHandle(cd);
}

// iconv_open loads the conversion's tables each time: each thread keeps the conversions it used
// (a name goes to its code page and back), each state reset before each use.
iconv_t Conversion(int toCodePage, int fromCodePage) {
  struct Kept {
    int to, from;
    IconvHandle handle;
  };
  constexpr size_t kKept = 4;
  thread_local std::vector<Kept> kept;
  auto it = std::find_if(kept.begin(), kept.end(),
                         [&](const Kept& k) { return k.to == toCodePage && k.from == fromCodePage; });
  if (it == kept.end()) {
    IconvHandle opened = Open(toCodePage, fromCodePage);
    if (!opened) return nullptr;
    if (kept.size() == kKept) kept.erase(kept.begin());
    kept.push_back(Kept{toCodePage, fromCodePage, std::move(opened)});
    it = kept.end() - 1;
  }
  iconv_t cd = static_cast<iconv_t>(it->handle.get());
  iconv(cd, nullptr, nullptr, nullptr, nullptr);
  return cd;
}

}  // namespace

const char* const kTranscoderName = "iconv";

bool CodePageKnown(int codePage) { return codePage > 0 && Open(codePage, 65001) != nullptr; }

Transcoding Transcode(const std::string& in, int fromCodePage, int toCodePage, std::string& out, size_t& stoppedAt) {
  out.clear();
  iconv_t cd = Conversion(toCodePage, fromCodePage);
  if (cd == nullptr) return Transcoding::kUnknownCodePage;
  char* inPtr = const_cast<char*>(in.data());
  size_t inLeft = in.size();
  std::string buffer(in.size() * 4 + 16, '\0');
  char* outPtr = buffer.data();
  size_t outLeft = buffer.size();
  while (inLeft > 0) {
    if (iconv(cd, &inPtr, &inLeft, &outPtr, &outLeft) != size_t(-1)) break;
    stoppedAt = static_cast<size_t>(inPtr - in.data());
    // EILSEQ from valid UTF-8 input: the target has no counterpart for the character.
    if (errno == EILSEQ && fromCodePage == 65001) return Transcoding::kNotWritable;
    if (errno == EILSEQ || errno == EINVAL) return Transcoding::kNotValid;
    return Transcoding::kFailed;
  }
  out.assign(buffer.data(), static_cast<size_t>(outPtr - buffer.data()));
  return Transcoding::kDone;
}

}  // namespace mkupdate
