// A USB serial adapter with the simulated programmer behind it, for the
// real-driver guest: plugged into the guest kernel's USB/IP host controller
// (vhci-hcd), so that Linux's own ch341, pl2303, cp210x or cdc-acm driver
// binds to it and the tester meets that driver exactly as on a bench.
//
//   realdrivers_usbdevice --chip ch340|pl2303|cp2102|acm --log FILE
//                         [--port N] [--serial TEXT]
//   realdrivers_usbdevice --tty DEVICE --log FILE
//
// Test tooling, not part of the package: it runs as root inside the guest
// only (it writes to vhci-hcd's sysfs files), and is C++ so that what
// arrives on the bulk-out endpoint goes to the very programmer that
// skarvel-sim runs (tools/sim), which answers on the same pseudo-terminal
// wire that skarvel-sim's users see: this program opens that pty's slave as
// the far end of the adapter's UART.
//
// USB/IP (the kernel's Documentation/usb/usbip_protocol.rst): one end of a
// socket pair goes to /sys/devices/platform/vhci_hcd.0/attach as
// "PORT FD DEVID SPEED"; the kernel then sends CMD_SUBMIT and CMD_UNLINK on
// it and this program answers RET_SUBMIT and RET_UNLINK. Control requests are
// answered at once; bulk-out data goes to the programmer; bulk-in and
// interrupt-in requests wait until the programmer answers (interrupt-in ones
// never complete) or the kernel unlinks them.
//
// SIGUSR1 pulls the adapter (detach), SIGUSR2 plugs it in again with the
// same descriptors and serial number; SIGTERM and SIGINT pull it and end.
//
// --tty bridges a tty that is already a device's end (the gadget serial
// function's /dev/ttyGS0) to the programmer instead, for the kernel's own
// CDC-ACM device side. There SIGUSR2 opens that tty again (after the host
// took the device away and back: Linux 6.12's gadget serial function passes
// no bytes on a descriptor opened before that).
//
// The log, one line per event, each starting with the milliseconds since
// the program started (CLOCK_MONOTONIC):
//   T attached | T detached | T gone (the kernel closed the connection)
//   T ctrl RT RQ VALUE INDEX LENGTH [DATA]   every control request (hex)
//   T lines DTR=on|off RTS=on|off            after each modem-line request
//   T rate N                                 after each rate request
//   T format 8N1                             after each data-format request
//   T out N XX XX ...                        each bulk-out transfer
//   T byte XX MEANING                        each byte the programmer took
// The guest's script adds "mark NAME" lines of its own (O_APPEND).

#include "simulatedprogrammer.h"

#include <arpa/inet.h>
#include <cerrno>
#include <csignal>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <fcntl.h>
#include <map>
#include <memory>
#include <optional>
#include <poll.h>
#include <stdexcept>
#include <string>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;

long long startNs;

long long nowNs()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<long long>(ts.tv_sec) * 1000000000LL + ts.tv_nsec;
}

int logFd = -1;

void logLine(const char *format, ...)
{
    char text[4096];
    int n = std::snprintf(text, sizeof text, "%.3f ", static_cast<double>(nowNs() - startNs) / 1e6);
    va_list args;
    va_start(args, format);
    n += std::vsnprintf(text + n, sizeof text - static_cast<std::size_t>(n) - 1, format, args);
    va_end(args);
    n = std::min<int>(n, sizeof text - 2);
    text[n++] = '\n';
    // One write per line, on a descriptor opened with O_APPEND: the guest's
    // marks never land inside a line.
    [[maybe_unused]] const ssize_t written = write(logFd, text, static_cast<std::size_t>(n));
}

std::string hex(const Bytes &bytes)
{
    std::string out;
    char b[4];
    for (const std::uint8_t v : bytes) {
        std::snprintf(b, sizeof b, " %02x", v);
        out += b;
    }
    return out;
}

[[noreturn]] void fail(const std::string &what)
{
    std::fprintf(stderr, "realdrivers_usbdevice: %s: %s\n", what.c_str(), std::strerror(errno));
    if (logFd >= 0)
        logLine("failed %s: %s", what.c_str(), std::strerror(errno));
    std::exit(1);
}

void put16(Bytes &b, unsigned v)
{
    b.push_back(v & 0xff);
    b.push_back((v >> 8) & 0xff);
}

unsigned le32(const Bytes &b, std::size_t at)
{
    return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | static_cast<unsigned>(b[at + 3]) << 24;
}

std::string format(int dataBits, int parity, int stopBits)
{
    // parity as CDC and PL2303 number it: none, odd, even, mark, space;
    // stopBits: 0 one, 1 one and a half, 2 two.
    const char parities[] = "NOEMS";
    const char *const stops[] = {"1", "1.5", "2"};
    return std::to_string(dataBits) + parities[parity % 5] + stops[stopBits % 3];
}

struct Setup {
    std::uint8_t requestType;
    std::uint8_t request;
    unsigned value;
    unsigned index;
    unsigned length;
};

// What a chip answers: data for an IN request, or a stall.
struct Answer {
    bool stall = false;
    Bytes data;
};

// One kind of adapter: its descriptors and its vendor or class requests.
class Chip {
public:
    virtual ~Chip() = default;
    virtual Bytes deviceDescriptor() const = 0;
    virtual Bytes configuration() const = 0;
    virtual std::uint8_t bulkIn() const = 0;
    virtual std::uint8_t bulkOut() const = 0;
    // A request that is not a standard one.
    virtual Answer request(const Setup &s, const Bytes &data) = 0;

    void logLines() const { logLine("lines DTR=%s RTS=%s", dtr_ ? "on" : "off", rts_ ? "on" : "off"); }

protected:
    bool dtr_ = false;
    bool rts_ = false;
};

Bytes device(unsigned vendor, unsigned product, unsigned bcdDevice, std::uint8_t deviceClass,
             std::uint8_t maxPacket0, unsigned bcdUsb = 0x0110)
{
    Bytes d{18, 1};
    put16(d, bcdUsb);
    d.push_back(deviceClass);
    d.push_back(0);
    d.push_back(0);
    d.push_back(maxPacket0);
    put16(d, vendor);
    put16(d, product);
    put16(d, bcdDevice);
    d.push_back(1); // iManufacturer
    d.push_back(2); // iProduct
    d.push_back(3); // iSerialNumber
    d.push_back(1); // one configuration
    return d;
}

Bytes endpoint(std::uint8_t address, std::uint8_t attributes, unsigned maxPacket, std::uint8_t interval)
{
    Bytes e{7, 5, address, attributes};
    put16(e, maxPacket);
    e.push_back(interval);
    return e;
}

Bytes interfaceDescriptor(std::uint8_t number, std::uint8_t endpoints, std::uint8_t cls, std::uint8_t sub,
                          std::uint8_t protocol)
{
    return Bytes{9, 4, number, 0, endpoints, cls, sub, protocol, 0};
}

Bytes configurationOf(std::uint8_t interfaces, const std::vector<Bytes> &parts)
{
    Bytes body;
    for (const Bytes &p : parts)
        body.insert(body.end(), p.begin(), p.end());
    Bytes c{9, 2};
    put16(c, static_cast<unsigned>(9 + body.size()));
    c.push_back(interfaces);
    c.push_back(1);    // bConfigurationValue
    c.push_back(0);    // iConfiguration
    c.push_back(0x80); // bus-powered
    c.push_back(50);   // 100 mA
    c.insert(c.end(), body.begin(), body.end());
    return c;
}

// WCH CH340: vendor requests on the device. The driver reads the chip's
// version, initialises it, writes the rate's prescaler and divisor and the
// line control register, and sets DTR and RTS (inverted) with MODEM_CTRL.
class Ch340 : public Chip {
public:
    Bytes deviceDescriptor() const override { return device(0x1a86, 0x7523, 0x0264, 0xff, 8); }
    Bytes configuration() const override
    {
        return configurationOf(1, {interfaceDescriptor(0, 3, 0xff, 1, 2), endpoint(0x82, 2, 32, 0),
                                   endpoint(0x02, 2, 32, 0), endpoint(0x81, 3, 8, 1)});
    }
    std::uint8_t bulkIn() const override { return 0x82; }
    std::uint8_t bulkOut() const override { return 0x02; }
    Answer request(const Setup &s, const Bytes &) override
    {
        if (s.requestType == 0xc0) {
            switch (s.request) {
            case 0x5f: return {false, Bytes{0x31, 0x00}}; // version
            case 0x95: // register read: the modem status (inverted) or any other
                return {false, s.value == 0x0706 ? Bytes{0xff, 0xee} : Bytes{0x00, 0x00}};
            default: break;
            }
            return {false, Bytes(s.length, 0)};
        }
        if (s.requestType != 0x40)
            return {true, {}};
        if (s.request == 0xa4) { // MODEM_CTRL: the bits are active low
            const unsigned control = ~s.value & 0xff;
            dtr_ = (control & 0x20) != 0;
            rts_ = (control & 0x40) != 0;
            logLines();
        } else if (s.request == 0x9a) { // WRITE_REG: two registers at once
            if (s.value == 0x1312) {    // prescaler and divisor
                const unsigned ps = s.index & 3;
                const unsigned fact = (s.index >> 2) & 1;
                const unsigned div = 0x100 - ((s.index >> 8) & 0xff);
                const unsigned clockDiv = 1u << (12 - 3 * ps - fact);
                if (div != 0)
                    logLine("rate %u", (48000000u + clockDiv * div / 2) / (clockDiv * div));
            } else if (s.value == 0x2518) { // line control
                const unsigned lcr = s.index & 0xff;
                const int parity = !(lcr & 0x08)  ? 0
                                   : (lcr & 0x20) ? ((lcr & 0x10) ? 4 : 3)
                                   : (lcr & 0x10) ? 2
                                                  : 1;
                const int bits = 5 + static_cast<int>(lcr & 3);
                logLine("format %s", format(bits, parity, (lcr & 0x04) ? (bits == 5 ? 1 : 2) : 0).c_str());
            }
        }
        return {};
    }
};

// The CDC-ACM line coding (7 bytes): rate, stop bits, parity, data bits.
void logLineCoding(const Bytes &data)
{
    if (data.size() < 7)
        return;
    logLine("rate %u", le32(data, 0));
    logLine("format %s", format(data[6], data[5], data[4]).c_str());
}

// Prolific PL2303, the HX kind (bcdUSB 1.10, bcdDevice 3.00, 64-byte
// endpoint 0): vendor reads and writes of its registers at probe and open,
// and the CDC class requests for the line and the modem lines.
class Pl2303 : public Chip {
public:
    Bytes deviceDescriptor() const override { return device(0x067b, 0x2303, 0x0300, 0x00, 64); }
    Bytes configuration() const override
    {
        return configurationOf(1, {interfaceDescriptor(0, 3, 0xff, 0, 0), endpoint(0x81, 3, 10, 1),
                                   endpoint(0x02, 2, 64, 0), endpoint(0x83, 2, 64, 0)});
    }
    std::uint8_t bulkIn() const override { return 0x83; }
    std::uint8_t bulkOut() const override { return 0x02; }
    Answer request(const Setup &s, const Bytes &data) override
    {
        switch (s.requestType) {
        case 0xc0: return {false, Bytes(s.length, 0)}; // vendor register reads
        case 0x40: return {};                          // vendor register writes
        case 0xa1:
            if (s.request == 0x21)
                return {false, line_};
            break;
        case 0x21:
            if (s.request == 0x20 && data.size() >= 7) {
                line_ = data;
                // A rate outside the chip's list goes as a divisor.
                if (data[3] & 0x80) {
                    const unsigned mantissa = data[0] | (data[1] & 1) << 8;
                    const unsigned exponent = (data[1] >> 1) & 7;
                    if (mantissa != 0)
                        logLine("rate %u", (12000000u * 32 / mantissa) >> (exponent * 2));
                    logLine("format %s", format(data[6], data[5], data[4]).c_str());
                } else {
                    logLineCoding(data);
                }
                return {};
            }
            if (s.request == 0x22) {
                dtr_ = (s.value & 1) != 0;
                rts_ = (s.value & 2) != 0;
                logLines();
                return {};
            }
            if (s.request == 0x23)
                return {};
            break;
        default: break;
        }
        return {true, {}};
    }

private:
    Bytes line_{0x80, 0x25, 0, 0, 0, 0, 8}; // 9600 8N1
};

// Silicon Labs CP2102: vendor requests on the interface. DTR and RTS come
// with SET_MHS (a value with write masks) or, under hardware flow control,
// inside the flow-control block of SET_FLOW.
class Cp2102 : public Chip {
public:
    Bytes deviceDescriptor() const override { return device(0x10c4, 0xea60, 0x0100, 0x00, 64); }
    Bytes configuration() const override
    {
        return configurationOf(
            1, {interfaceDescriptor(0, 2, 0xff, 0, 0), endpoint(0x81, 2, 64, 0), endpoint(0x01, 2, 64, 0)});
    }
    std::uint8_t bulkIn() const override { return 0x81; }
    std::uint8_t bulkOut() const override { return 0x01; }
    Answer request(const Setup &s, const Bytes &data) override
    {
        if (s.requestType == 0xc0) // device reads: the part number
            return {false, s.request == 0xff && s.value == 0x370b ? Bytes{0x02} : Bytes(s.length, 0)};
        if (s.requestType == 0xc1) {
            switch (s.request) {
            case 0x04: {
                Bytes b;
                put16(b, lineControl_);
                return {false, b};
            }
            case 0x08:
                return {false, Bytes{static_cast<std::uint8_t>((dtr_ ? 1 : 0) | (rts_ ? 2 : 0) | 0x30)}};
            case 0x14: return {false, flow_};
            case 0x1d: return {false, rate_};
            default: break;
            }
            return {false, Bytes(s.length, 0)};
        }
        if (s.requestType != 0x41)
            return {true, {}};
        switch (s.request) {
        case 0x03: {
            lineControl_ = s.value;
            const int stops[] = {0, 1, 2};
            logLine("format %s", format(static_cast<int>((s.value >> 8) & 0xff),
                                        static_cast<int>((s.value >> 4) & 0xf), stops[(s.value & 3) % 3])
                                     .c_str());
            break;
        }
        case 0x07: // SET_MHS
            if (s.value & 0x100)
                dtr_ = (s.value & 1) != 0;
            if (s.value & 0x200)
                rts_ = (s.value & 2) != 0;
            logLines();
            break;
        case 0x13: // SET_FLOW: DTR in the handshake word, RTS in the replace word
            if (data.size() >= 16) {
                flow_ = data;
                dtr_ = (le32(data, 0) & 3) != 0;
                rts_ = ((le32(data, 4) >> 6) & 3) != 0; // active, or driven by the flow control
                logLines();
            }
            break;
        case 0x1e:
            if (data.size() >= 4) {
                rate_ = data;
                logLine("rate %u", le32(data, 0));
            }
            break;
        default: break;
        }
        return {};
    }

private:
    unsigned lineControl_ = 0x0800;
    Bytes flow_ = Bytes(16, 0);
    Bytes rate_{0x80, 0x25, 0, 0};
};

// A microcontroller that speaks CDC-ACM: a communication interface with its
// notification endpoint and the class's functional descriptors, and a data
// interface with the two bulk endpoints.
class Acm : public Chip {
public:
    Bytes deviceDescriptor() const override { return device(0x1209, 0x0001, 0x0100, 0x02, 64, 0x0200); }
    Bytes configuration() const override
    {
        return configurationOf(2, {interfaceDescriptor(0, 1, 0x02, 0x02, 0x01),
                                   Bytes{5, 0x24, 0x00, 0x10, 0x01}, // header, CDC 1.10
                                   Bytes{5, 0x24, 0x01, 0x00, 0x01}, // call management
                                   Bytes{4, 0x24, 0x02, 0x02},       // ACM: line coding and state
                                   Bytes{5, 0x24, 0x06, 0x00, 0x01}, // union: 0 controls 1
                                   endpoint(0x83, 3, 16, 16), interfaceDescriptor(1, 2, 0x0a, 0, 0),
                                   endpoint(0x81, 2, 64, 0), endpoint(0x02, 2, 64, 0)});
    }
    std::uint8_t bulkIn() const override { return 0x81; }
    std::uint8_t bulkOut() const override { return 0x02; }
    Answer request(const Setup &s, const Bytes &data) override
    {
        if (s.requestType == 0xa1 && s.request == 0x21)
            return {false, line_};
        if (s.requestType != 0x21)
            return {true, {}};
        if (s.request == 0x20 && data.size() >= 7) {
            line_ = data;
            logLineCoding(data);
        } else if (s.request == 0x22) {
            dtr_ = (s.value & 1) != 0;
            rts_ = (s.value & 2) != 0;
            logLines();
        }
        return {};
    }

private:
    Bytes line_{0x80, 0x25, 0, 0, 0, 0, 8};
};

// The adapter's UART: the simulated programmer's pseudo-terminal, whose slave
// this program holds as the far end of the line.
class Programmer : public skarvel::sim::SimObserver {
public:
    Programmer()
    {
        // Bound as COM16 in a folder of its own, out of the tester's way.
        char folder[] = "/tmp/usbdevice-XXXXXX";
        if (!mkdtemp(folder))
            fail("mkdtemp");
        folder_ = folder;
        setenv("XDG_CONFIG_HOME", folder, 1);
        skarvel::sim::SimOptions options;
        options.comNumber = 16;
        sim_ = std::make_unique<skarvel::sim::SimulatedProgrammer>(options, this);
        wire_ = open(sim_->devicePath().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        if (wire_ < 0)
            fail("open " + sim_->devicePath());
        termios tio{};
        tcgetattr(wire_, &tio);
        cfmakeraw(&tio);
        tcsetattr(wire_, TCSANOW, &tio);
        sim_->start();
    }
    ~Programmer() override
    {
        sim_.reset();
        close(wire_);
        const std::string cmd = folder_;
        rmdir((cmd + "/skarvel/ports").c_str());
        rmdir((cmd + "/skarvel").c_str());
        rmdir(cmd.c_str());
    }
    int wire() const { return wire_; }
    void byteReceived(const skarvel::sim::ByteEvent &e) override
    {
        logLine("byte %02x %s", e.value, e.meaning.c_str());
    }

private:
    std::string folder_;
    std::unique_ptr<skarvel::sim::SimulatedProgrammer> sim_;
    int wire_ = -1;
};

// USB/IP: every header is 48 bytes, big-endian.
constexpr std::uint32_t CmdSubmit = 1, CmdUnlink = 2, RetSubmit = 3, RetUnlink = 4;
constexpr int Epipe = -32, Econnreset = -104;

struct Urb {
    std::uint32_t seqnum;
    std::uint32_t length;
};

class UsbIpDevice {
public:
    UsbIpDevice(Chip &chip, Programmer &programmer, int port, std::string serial)
        : chip_(chip), programmer_(programmer), port_(port), serial_(std::move(serial))
    {
    }

    void attach()
    {
        int pair[2];
        if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0)
            fail("socketpair");
        const std::string text =
            std::to_string(port_) + ' ' + std::to_string(pair[1]) + ' ' + std::to_string(0x10002) + " 2";
        const int attachFd = open("/sys/devices/platform/vhci_hcd.0/attach", O_WRONLY);
        if (attachFd < 0 || write(attachFd, text.data(), text.size()) < 0)
            fail("attach " + text);
        close(attachFd);
        // The kernel holds its own reference to that end.
        close(pair[1]);
        socket_ = pair[0];
        logLine("attached");
    }

    void detach()
    {
        if (socket_ < 0)
            return;
        const std::string text = std::to_string(port_);
        const int detachFd = open("/sys/devices/platform/vhci_hcd.0/detach", O_WRONLY);
        if (detachFd < 0 || write(detachFd, text.data(), text.size()) < 0)
            logLine("detach failed: %s", std::strerror(errno));
        if (detachFd >= 0)
            close(detachFd);
        drop();
        logLine("detached");
    }

    int socket() const { return socket_; }

    // One message from the kernel. Returns false once the connection is gone.
    bool receive()
    {
        std::uint8_t header[48];
        if (!readAll(header, sizeof header)) {
            drop();
            logLine("gone");
            return false;
        }
        const auto word = [&](int i) {
            std::uint32_t v = 0;
            std::memcpy(&v, header + std::ptrdiff_t{4} * i, 4);
            return ntohl(v);
        };
        const std::uint32_t command = word(0), seqnum = word(1), direction = word(3), ep = word(4);
        if (command == CmdUnlink) {
            const std::uint32_t target = word(5);
            bool found = false;
            for (auto &[address, queue] : pending_) {
                for (auto it = queue.begin(); it != queue.end(); ++it) {
                    if (it->seqnum == target) {
                        queue.erase(it);
                        found = true;
                        break;
                    }
                }
                if (found)
                    break;
            }
            std::uint8_t reply[48] = {};
            putWord(reply, 0, RetUnlink);
            putWord(reply, 1, seqnum);
            putWord(reply, 5, static_cast<std::uint32_t>(found ? Econnreset : 0));
            send(reply, sizeof reply, {});
            return true;
        }
        if (command != CmdSubmit) {
            logLine("unknown command %u", command);
            return true;
        }
        const std::uint32_t length = word(6);
        Bytes out;
        if (direction == 0 && length > 0) {
            out.resize(length);
            if (!readAll(out.data(), length)) {
                drop();
                logLine("gone");
                return false;
            }
        }
        if (ep == 0) {
            control(seqnum, header + 40, out);
        } else if (direction == 0) {
            logLine("out %u%s", length, hex(out).c_str());
            std::size_t done = 0;
            while (done < out.size()) {
                const ssize_t n = write(programmer_.wire(), out.data() + done, out.size() - done);
                if (n <= 0)
                    break;
                done += static_cast<std::size_t>(n);
            }
            complete(seqnum, 0, length, {});
        } else {
            pending_[static_cast<std::uint8_t>(ep | 0x80)].push_back({seqnum, length});
            feedBulkIn();
        }
        return true;
    }

    // What the programmer sent, for the bulk-in requests that wait.
    void fromProgrammer()
    {
        std::uint8_t buffer[256];
        const ssize_t n = read(programmer_.wire(), buffer, sizeof buffer);
        if (n > 0)
            toHost_.insert(toHost_.end(), buffer, buffer + n);
        feedBulkIn();
    }

private:
    static void putWord(std::uint8_t *buffer, int i, std::uint32_t v)
    {
        v = htonl(v);
        std::memcpy(buffer + std::ptrdiff_t{4} * i, &v, 4);
    }

    bool readAll(void *buffer, std::size_t size)
    {
        auto *p = static_cast<std::uint8_t *>(buffer);
        while (size > 0) {
            const ssize_t n = read(socket_, p, size);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                return false;
            p += n;
            size -= static_cast<std::size_t>(n);
        }
        return true;
    }

    void send(const std::uint8_t *header, std::size_t size, const Bytes &data)
    {
        Bytes all(header, header + size);
        all.insert(all.end(), data.begin(), data.end());
        std::size_t done = 0;
        while (done < all.size()) {
            const ssize_t n = write(socket_, all.data() + done, all.size() - done);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                return;
            done += static_cast<std::size_t>(n);
        }
    }

    void complete(std::uint32_t seqnum, int status, std::uint32_t actual, const Bytes &in)
    {
        std::uint8_t reply[48] = {};
        putWord(reply, 0, RetSubmit);
        putWord(reply, 1, seqnum);
        putWord(reply, 5, static_cast<std::uint32_t>(status));
        putWord(reply, 6, actual);
        send(reply, sizeof reply, in);
    }

    void feedBulkIn()
    {
        auto &queue = pending_[chip_.bulkIn()];
        while (!toHost_.empty() && !queue.empty() && socket_ >= 0) {
            const Urb urb = queue.front();
            queue.pop_front();
            const std::size_t n = std::min<std::size_t>(urb.length, toHost_.size());
            const Bytes in(toHost_.begin(), toHost_.begin() + static_cast<long>(n));
            toHost_.erase(toHost_.begin(), toHost_.begin() + static_cast<long>(n));
            complete(urb.seqnum, 0, static_cast<std::uint32_t>(n), in);
        }
    }

    void drop()
    {
        if (socket_ >= 0)
            close(socket_);
        socket_ = -1;
        pending_.clear();
        toHost_.clear();
    }

    Bytes stringDescriptor(unsigned index) const
    {
        if (index == 0)
            return Bytes{4, 3, 0x09, 0x04};
        const std::string text = index == 1 ? "Skarvel Bench" : index == 2 ? "USB Serial" : serial_;
        Bytes d{static_cast<std::uint8_t>(2 + 2 * text.size()), 3};
        for (const char c : text)
            put16(d, static_cast<unsigned char>(c));
        return d;
    }

    void control(std::uint32_t seqnum, const std::uint8_t *raw, const Bytes &data)
    {
        const Setup s{raw[0], raw[1], static_cast<unsigned>(raw[2] | raw[3] << 8),
                      static_cast<unsigned>(raw[4] | raw[5] << 8), static_cast<unsigned>(raw[6] | raw[7] << 8)};
        logLine("ctrl %02x %02x %04x %04x %04x%s", s.requestType, s.request, s.value, s.index, s.length,
                hex(data).c_str());
        Answer answer;
        if ((s.requestType & 0x60) == 0) {
            answer = standard(s);
        } else {
            answer = chip_.request(s, data);
        }
        if (answer.stall) {
            complete(seqnum, Epipe, 0, {});
            return;
        }
        if (s.requestType & 0x80) {
            if (answer.data.size() > s.length)
                answer.data.resize(s.length);
            complete(seqnum, 0, static_cast<std::uint32_t>(answer.data.size()), answer.data);
        } else {
            complete(seqnum, 0, static_cast<std::uint32_t>(data.size()), {});
        }
    }

    Answer standard(const Setup &s)
    {
        switch (s.request) {
        case 0x06: // GET_DESCRIPTOR
            switch (s.value >> 8) {
            case 1: return {false, chip_.deviceDescriptor()};
            case 2: return {false, chip_.configuration()};
            case 3: return {false, stringDescriptor(s.value & 0xff)};
            default: break;
            }
            return {true, {}};
        case 0x00: return {false, Bytes{0, 0}}; // GET_STATUS
        case 0x08: return {false, Bytes{1}};    // GET_CONFIGURATION
        case 0x0a: return {false, Bytes{0}};    // GET_INTERFACE
        case 0x01:
        case 0x03:
        case 0x05:
        case 0x09:
        case 0x0b: return {}; // features, address, configuration, interface
        default: break;
        }
        return {true, {}};
    }

    Chip &chip_;
    Programmer &programmer_;
    int port_;
    std::string serial_;
    int socket_ = -1;
    std::map<std::uint8_t, std::deque<Urb>> pending_; // waiting IN requests by endpoint
    std::deque<std::uint8_t> toHost_;
};

int ending(int signals)
{
    signalfd_siginfo info{};
    if (read(signals, &info, sizeof info) != sizeof info)
        return 0;
    return static_cast<int>(info.ssi_signo);
}

// A tty that is a device's end already: bytes both ways between it and the
// programmer, each transfer logged like a bulk-out one.
int openRaw(const std::string &tty)
{
    const int fd = open(tty.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        fail("open " + tty);
    termios tio{};
    tcgetattr(fd, &tio);
    cfmakeraw(&tio);
    tcsetattr(fd, TCSANOW, &tio);
    return fd;
}

int bridge(const std::string &tty, Programmer &programmer, int signals)
{
    int fd = openRaw(tty);
    logLine("attached");
    for (;;) {
        pollfd fds[3] = {{signals, POLLIN, 0}, {fd, POLLIN, 0}, {programmer.wire(), POLLIN, 0}};
        if (poll(fds, 3, -1) < 0) {
            if (errno == EINTR)
                continue;
            fail("poll");
        }
        if (fds[0].revents) {
            const int signal = ending(signals);
            if (signal == SIGTERM || signal == SIGINT)
                break;
            if (signal == SIGUSR2) {
                // Plugged in again: the device's end of the line opened
                // anew, as the device's firmware would after a reset.
                close(fd);
                fd = openRaw(tty);
                logLine("reopened");
            }
            continue;
        }
        std::uint8_t buffer[256];
        if (fds[1].revents & (POLLHUP | POLLERR)) {
            // The host let go of the device (the gadget's port switched
            // off): the tty is hung up, and a fresh open waits for the next
            // connection.
            logLine("hung up");
            close(fd);
            usleep(50000);
            fd = openRaw(tty);
            continue;
        }
        if (fds[1].revents & POLLIN) {
            const ssize_t n = read(fd, buffer, sizeof buffer);
            if (n > 0) {
                logLine("out %zd%s", n, hex(Bytes(buffer, buffer + n)).c_str());
                [[maybe_unused]] const ssize_t w =
                    write(programmer.wire(), buffer, static_cast<std::size_t>(n));
            }
        }
        if (fds[2].revents & POLLIN) {
            const ssize_t n = read(programmer.wire(), buffer, sizeof buffer);
            if (n > 0) [[maybe_unused]]
                const ssize_t w = write(fd, buffer, static_cast<std::size_t>(n));
        }
    }
    close(fd);
    logLine("detached");
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    startNs = nowNs();
    std::string chipName, log, serial = "SKV0001", tty;
    int port = 0;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string option = argv[i];
        if (option == "--chip")
            chipName = argv[i + 1];
        else if (option == "--log")
            log = argv[i + 1];
        else if (option == "--port")
            port = std::atoi(argv[i + 1]);
        else if (option == "--serial")
            serial = argv[i + 1];
        else if (option == "--tty")
            tty = argv[i + 1];
    }
    std::unique_ptr<Chip> chip;
    if (chipName == "ch340")
        chip = std::make_unique<Ch340>();
    else if (chipName == "pl2303")
        chip = std::make_unique<Pl2303>();
    else if (chipName == "cp2102")
        chip = std::make_unique<Cp2102>();
    else if (chipName == "acm")
        chip = std::make_unique<Acm>();
    if (log.empty() || (!chip && tty.empty())) {
        std::fprintf(
            stderr, "Usage: realdrivers_usbdevice (--chip ch340|pl2303|cp2102|acm | --tty DEVICE) --log FILE "
                    "[--port N] [--serial TEXT]\n");
        return 64;
    }
    logFd = open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (logFd < 0)
        fail("open " + log);

    // Blocked before the programmer's thread exists, so that it inherits it.
    sigset_t set;
    sigemptyset(&set);
    for (const int s : {SIGUSR1, SIGUSR2, SIGTERM, SIGINT})
        sigaddset(&set, s);
    sigprocmask(SIG_BLOCK, &set, nullptr);
    const int signals = signalfd(-1, &set, SFD_CLOEXEC);
    if (signals < 0)
        fail("signalfd");

    Programmer programmer;
    if (!tty.empty())
        return bridge(tty, programmer, signals);

    UsbIpDevice usb(*chip, programmer, port, serial);
    usb.attach();
    for (;;) {
        pollfd fds[3] = {{signals, POLLIN, 0}, {programmer.wire(), POLLIN, 0}, {usb.socket(), POLLIN, 0}};
        if (poll(fds, usb.socket() >= 0 ? 3 : 2, -1) < 0) {
            if (errno == EINTR)
                continue;
            fail("poll");
        }
        if (fds[0].revents) {
            const int signal = ending(signals);
            if (signal == SIGUSR1) {
                usb.detach();
            } else if (signal == SIGUSR2) {
                usb.detach();
                usb.attach();
            } else if (signal == SIGTERM || signal == SIGINT) {
                usb.detach();
                break;
            }
            continue;
        }
        if (fds[1].revents & POLLIN)
            usb.fromProgrammer();
        if (usb.socket() >= 0 && (fds[2].revents & (POLLIN | POLLHUP | POLLERR)))
            usb.receive();
    }
    return 0;
}
