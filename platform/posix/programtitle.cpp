#include "programtitle.h"

namespace skarvel {

// Linux names files in bytes and knows no code pages to convert between.
std::string titleSourcePath(const std::string &executablePath)
{
    return executablePath;
}

} // namespace skarvel
