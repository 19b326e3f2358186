// Progress of long work: a callback that takes the part done, 0 to 1000 per mille.
#pragma once
#include <functional>

namespace mkupdate {

using ProgressFn = std::function<void(int perMille)>;

}  // namespace mkupdate
