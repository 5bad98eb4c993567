#pragma once
// The tester's real serial port, clock and device link against the simulated
// programmer, on a pseudo-terminal bound as a COM name in a temporary
// XDG_CONFIG_HOME of the test's own (PortLinks).

#include "devicelink.h"
#include "hangupwaitingclock.h"
#include "portlinks.h"
#include "simulatedprogrammer.h"
#include "serialport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

namespace skarvel::testing {

using namespace std::chrono_literals;

class SimulatorTest : public ::testing::Test {
protected:
    static constexpr int ComNumber = 7;

    // Starts a programmer bound as COM7 and points the port at "COM7".
    sim::SimulatedProgrammer &startSim(const sim::Behaviour &behaviour = {})
    {
        sim::SimOptions options;
        options.comNumber = ComNumber;
        options.behaviour = behaviour;
        sim_ = std::make_unique<sim::SimulatedProgrammer>(options);
        sim_->start();
        SerialSettings settings = port_.settings();
        settings.port = "COM" + std::to_string(ComNumber);
        port_.setSettings(settings);
        return *sim_;
    }

    std::vector<std::uint8_t> receivedBytes() const
    {
        std::vector<std::uint8_t> bytes;
        for (const sim::ByteEvent &e : sim_->received())
            bytes.push_back(e.value);
        return bytes;
    }

    // "Nothing else arrived", with no pause that hopes so: a marker goes out
    // after the steps under test, a supply command whose one byte is not
    // among the bytes expected (on the port opened again if they closed
    // it). Whatever those steps sent lies before it in the stream, so once
    // the marker is there, what came before it is all they sent. Returns
    // that, the marker taken off; a stream that does not end in the marker
    // fails the test.
    std::vector<sim::ByteEvent> receivedBeforeMarker(const std::vector<std::uint8_t> &expected)
    {
        const TestCommandInfo *marker = nullptr;
        for (const TestCommandInfo &info : testCommands())
            if (!marker && info.bytes.size() == 1
                && std::find(expected.begin(), expected.end(), info.bytes[0]) == expected.end())
                marker = &info;
        if (!marker) {
            ADD_FAILURE() << "every supply command's byte is expected: no marker left";
            return {};
        }
        if (!port_.connected())
            port_.open();
        link_.send(marker->command);
        EXPECT_TRUE(sim_->waitForBytes(expected.size() + 1, 2s));
        std::vector<sim::ByteEvent> got = sim_->received();
        if (got.empty() || got.back().value != marker->bytes[0]) {
            ADD_FAILURE() << "the stream does not end in the marker, " << got.size() << " bytes";
            return got;
        }
        got.pop_back();
        return got;
    }

    // Declared in the order of tear-down in reverse: the port closes first,
    // then the programmer removes its link, then the folder goes.
    PortLinks links_;
    std::unique_ptr<sim::SimulatedProgrammer> sim_;
    SerialPort port_;
    HangupWaitingClock clock_;
    DeviceLink link_{port_, clock_};
};

} // namespace skarvel::testing
