// Fuzzes the reading of the "Port" entry of the setup dialog: whatever text
// the list hands over (filled by the program itself, from the port links a
// user makes and the machine's serial devices) becomes a name from COM1 to
// COM16. A crash, a hang, or a name outside COM1 … COM16 is a failure.

#include "portname.h"

#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const std::string entry(reinterpret_cast<const char *>(data), size);
    const std::string name = skarvel::normalisedPortName(entry);

    if (name.size() < 4 || name.size() > 5 || name.compare(0, 3, "COM") != 0)
        std::abort();
    int number = 0;
    for (std::size_t i = 3; i < name.size(); ++i) {
        if (name[i] < '0' || name[i] > '9')
            std::abort();
        number = number * 10 + (name[i] - '0');
    }
    if (number < 1 || number > 16 || name != "COM" + std::to_string(number))
        std::abort();
    // A normalised name is a fixed point.
    if (skarvel::normalisedPortName(name) != name)
        std::abort();

    long long value = 0;
    if (skarvel::parseEntryInteger(entry, value) && (value < -2147483648LL || value > 2147483647LL))
        std::abort();
    return 0;
}
