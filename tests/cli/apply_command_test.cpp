// SPDX-License-Identifier: MIT
// apply against a fake segment whose boxes answer searches, take their changes and notice
// them from their new address: the plan against what answered, the refusals before anything
// is sent, the changes in flight together, and the report.
#include "cli/apply_command.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "netconfig/static_address.h"
#include "protocol/address_refusal.h"
#include "protocol/relay_envelope.h"
#include "tests/cli/command_world.h"

namespace korvane::test {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// Each line that goes on below its row joined back to it, as one line of text.
std::string Unwrapped(const std::string& text) {
    // The text is built up a line at a time, and a newline is written after each. A last line
    // without one gets it too, so an expectation that ends in a newline matches whether or not the
    // output did.
    std::string joined;
    for (std::size_t at = 0; at < text.size();) {
        std::size_t end = text.find('\n', at);
        // With no newline left, end becomes the size, so that end + 1 goes past it and the loop
        // stops. Left at npos, end + 1 would wrap to 0 and the text would be read from the start
        // again.
        if (end == std::string::npos) end = text.size();
        const std::string line = text.substr(at, end - at);
        if (!joined.empty() && line.rfind("  ", 0) == 0) {
            joined.back() = ' ';
            joined += line.substr(line.find_first_not_of(' '));
        } else {
            joined += line;
        }
        joined += '\n';
        at = end + 1;
    }
    return joined;
}

std::uint32_t Ip(const std::string& text) {
    std::uint32_t value = 0;
    std::size_t start = 0;
    for (int i = 0; i < 4; ++i) {
        // For the last part find gives npos: substr then takes the rest of the text, and start
        // wraps to 0, which does no harm because the loop is over.
        const std::size_t end = text.find('.', start);
        value =
            value << 8 | static_cast<std::uint32_t>(std::stoul(text.substr(start, end - start)));
        start = end + 1;
    }
    return value;
}

// The state of one device. CFakeSegment keeps its own copy and rewrites the address fields when a
// change is applied, so a test reads the outcome from segment.boxes. The tests fill the five
// strings in braces in this order and leave the switches at their defaults, so the order of the
// fields matters. mac is compared as text with that of a decoded request, hence twelve lower-case
// digits without separators.
struct FakeBox {
    std::string mac, ip, mask, gateway, dns;
    bool takesChanges = true;  // false: hears nothing, like a box that is off
    bool notices = true;       // false: takes the change but its notice is lost
    bool answers = true;       // false: answers no search, as a box that is rebooting
    // Must be at least 1: Pass lowers the count before comparing it with zero, so a count that
    // starts at 0 goes to -1 and the change is not applied. With 1, a change heard in one pass is
    // applied at the start of the next. Values such as 100 or 1000 make a device that is still
    // busy when the run ends.
    int passesToApply = 1;     // from its request to its notice, in passes of the wait
    // Has to be the address of a relay in the segment's list if the box is to hear anything. A box
    // behind an address that is not in the list gets neither searches nor changes.
    std::uint32_t behind = 0;  // the relay on its segment; 0: on the manager's own
    std::string refuses = {};  // not empty: answers a change with a refusal of this reason
};

// A relay of the fake segment: it gives a cookie, takes requests and keep-alives that carry
// it, hands the inner datagram to the boxes behind it and forwards their answers.
struct FakeRelay {
    // Compared with the address a datagram was sent to, and with FakeBox::behind to tell which
    // boxes belong to this relay.
    std::uint32_t address = 0;
    bool up = true;  // false: it answers nothing, as a relay that is down
    // An envelope that carries other bytes gets this cookie back instead of being taken. A test
    // may change it between passes, which makes the one the command holds out of date.
    RelayCookie cookie{7, 7, 7, 7, 7, 7, 7, 7};
    // Put on whatever the relay forwards, notices included. A notice that comes some passes after
    // its change may therefore carry the id of a later request.
    std::uint32_t requestId = 0;  // of the last request taken
    // Applies to SetAddress alone. Searches are still taken, so the boxes behind the relay are
    // found first and their changes refused afterwards.
    bool refusesChanges = false;  // the manager is outside its --allow-changes
};

// One pass of the command's waits: what the boxes make of what was sent since the last.
class CFakeSegment {
public:
    // Hooks Pass onto the world's fake sleeper, so the devices move on as the command sleeps and
    // no thread is needed. The hook holds this, so the segment must stay where it was built for as
    // long as the sleeper may run, and the world must outlive it. A test that puts its own hook in
    // onSleep has to call Pass from it, or no box hears anything.
    CFakeSegment(CommandWorld& world, std::vector<FakeBox> boxes,
                 std::vector<FakeRelay> relays = {})
        : boxes(std::move(boxes)), relays(std::move(relays)), world(world) {
        world.sleeper.onSleep = [this](std::chrono::milliseconds) { Pass(); };
    }

    // Changes heard earlier are counted down first, and what was sent is read after that. This
    // order gives passesToApply its meaning: a change heard now is first counted down in the next
    // pass, so with 1 its notice comes one pass after its request. passes goes up at the end, so a
    // hook that reads it before calling Pass sees 0 at the first search.
    void Pass() {
        std::vector<FakeDatagram> out;
        for (auto& change : changing) {
            if (--change.passesLeft != 0) continue;
            FakeBox& box = boxes[change.box];
            // The new address is set before From is called, because From takes the sender from
            // box.ip and the notice has to come from where the device is now.
            box.ip = change.wire.ip;
            box.mask = change.wire.mask;
            box.gateway = change.wire.gateway;
            // As a device: the servers of a "," or ";" list, reported joined by commas.
            std::string servers = change.wire.dns;
            std::replace(servers.begin(), servers.end(), ';', ',');
            if (!servers.empty() && servers.back() == ',') servers.pop_back();
            // "0.0.0.0" names no server: the box keeps its own.
            if (!servers.empty() && servers != "0.0.0.0") box.dns = servers;
            if (box.notices) out.push_back(From(box, HandMadeHead(4)));
        }
        // Taken out after the loop, since erasing from the vector inside a range-based for would
        // invalidate its iterators.
        std::erase_if(changing, [](const Changing& c) { return c.passesLeft == 0; });
        // What the command sends back at once (a request again with a relay's cookie) is
        // heard in the same pass.
        for (int round = 0; round < 4 && (round == 0 || world.network.Sent().size() > seen);
             ++round) {
            // The list is read afresh in each round and seen carries on where it was, so a
            // datagram is handled once. Round 0 runs even with nothing sent, as notices may be
            // waiting in out. A cookie exchange needs two rounds, one that brings the cookie and
            // one for the request that carries it; four is the limit.
            const auto sent = world.network.Sent();
            for (; seen < sent.size(); ++seen) {
                // Relay traffic is told by its port, whatever interface it left on. Of the rest,
                // interface 4 alone is read, the one that the answers are marked with as well.
                if (sent[seen].port == kRelayPort) {
                    ToRelay(sent[seen], out);
                } else if (sent[seen].interfaceIndex == 4) {
                    // The same request leaves on both interfaces; a box hears it once.
                    Hear(sent[seen].bytes, 0, out);
                }
            }
            // The answers are handed over before the list is read again, since what the command
            // sends at once depends on them. out is then emptied, or the next round would deliver
            // them a second time.
            Settle(world, out);
            out.clear();
        }
        ++passes;
    }

    // A request is in here even if no box took it, so the size counts what reached a segment, not
    // what was applied. A change that a relay refused, or answered with a cookie, is not.
    std::vector<WireFields> requests;        // every SetAddress, in order
    std::vector<std::uint32_t> requestsVia;  // the relay that carried each; 0: none
    std::size_t passes = 0;
    // Open to the tests, which alter a box or a relay between passes and read from here the
    // settings a device ended with.
    std::vector<FakeBox> boxes;
    std::vector<FakeRelay> relays;

private:
    // A change under way: the box by its index in boxes, and a copy of what was asked, which is
    // needed passes after the request was read.
    struct Changing {
        std::size_t box;
        WireFields wire;
        int passesLeft;
    };

    // Gives a pointer into relays, or null when no relay has the address. ToRelay checks for null.
    // From does not need to, because a box behind a relay is reached through a relay that was
    // already found in the list.
    FakeRelay* RelayAt(std::uint32_t address) {
        for (FakeRelay& relay : relays) {
            if (relay.address == address) return &relay;
        }
        return nullptr;
    }
    // A box's datagram as the manager gets it: straight, or forwarded by its relay.
    FakeDatagram From(const FakeBox& box, std::vector<std::uint8_t> bytes) {
        // A local box is the sender itself, at its present address. Behind a relay the sender is
        // the relay, and the device's address and port travel inside the envelope.
        if (box.behind == 0) return {std::move(bytes), Ip(box.ip), 5001, 4};
        RelayEnvelope forward;
        forward.kind = RelayKind::Forward;
        forward.requestId = RelayAt(box.behind)->requestId;
        forward.deviceAddress = Ip(box.ip);
        forward.devicePort = 5001;
        forward.interfaceName = "eth0";
        // The inner part of an envelope has a fixed size, so bytes must hold at least kPacketSize
        // of them.
        std::copy_n(bytes.begin(), kPacketSize, forward.inner.bytes.begin());
        return {EncodeRelayEnvelope(forward), box.behind, kRelayPort, 4};
    }
    // Puts a datagram through the relay's checks in order: the relay is there and up, the bytes
    // are an envelope, the cookie is right, the change is allowed. The first check that fails
    // decides the answer, and a request reaches the boxes when it has passed them all.
    void ToRelay(const SentDatagram& sent, std::vector<FakeDatagram>& out) {
        FakeRelay* relay = RelayAt(sent.address);
        const auto envelope = DecodeRelayEnvelope(sent.bytes);
        // A relay that is down, an address without a relay and bytes that are no envelope look the
        // same to the command: silence.
        if (relay == nullptr || !relay->up || !envelope) return;
        RelayEnvelope answer;
        answer.requestId = envelope->requestId;
        // Checked before the kind, so a request with an old cookie is neither heard by the boxes
        // nor counted in requests. The command gets the cookie in this round, and what it sends
        // again at once is read in the next round of the same pass.
        if (envelope->cookie != relay->cookie) {
            answer.kind = RelayKind::Cookie;
            answer.cookie = relay->cookie;
            out.push_back({EncodeRelayEnvelope(answer), relay->address, kRelayPort, 4});
            return;
        }
        // Has to come before Accepted and before Hear: the command gets one answer, and the change
        // stays out of requests. A search goes past this check, which is how a device can be found
        // through a relay that then refuses to change it.
        if (relay->refusesChanges && envelope->kind == RelayKind::Request &&
            envelope->inner.CommandValue() == static_cast<std::int32_t>(Command::SetAddress)) {
            answer.kind = RelayKind::Refused;
            answer.refusal = RelayRefusal::ChangesNotAllowed;
            out.push_back({EncodeRelayEnvelope(answer), relay->address, kRelayPort, 4});
            return;
        }
        answer.kind = RelayKind::Accepted;
        out.push_back({EncodeRelayEnvelope(answer), relay->address, kRelayPort, 4});
        // A keep-alive ends here: it is accepted, but has nothing in it for the boxes.
        if (envelope->kind != RelayKind::Request) return;
        // Saved before Hear, because the answers made there go through From, which puts this id on
        // them. Set afterwards, they would go out under the id of the request before.
        relay->requestId = envelope->requestId;
        Hear({envelope->inner.bytes.begin(), envelope->inner.bytes.end()}, relay->address, out);
    }
    // A request on the segment behind `relay` (0: the manager's own).
    void Hear(const std::vector<std::uint8_t>& bytes, std::uint32_t relay,
              std::vector<FakeDatagram>& out) {
        const WireFields wire = DecodeWire(bytes);
        // Command 1 is the search. A box answers with its settings as they are now, and Pass
        // applies the changes that are due before it reads what was sent, so the answer already
        // shows them.
        if (wire.command == 1) {
            for (const FakeBox& box : boxes) {
                if (box.behind != relay || !box.answers) continue;
                out.push_back(
                    From(box, HandMadeReply(box.mac, box.ip, box.gateway, box.mask, box.dns)));
            }
        } else if (wire.command == 3) {
            // Recorded before a box is looked for, so a change sent to a device that is off counts
            // too. The tests of --retry depend on that.
            requests.push_back(wire);
            requestsVia.push_back(relay);
            for (std::size_t b = 0; b < boxes.size(); ++b) {
                // The MAC picks the box, so two boxes with the same address are still told apart.
                // takesChanges is tested before refuses: a box that is off does not refuse either,
                // it stays silent.
                if (boxes[b].mac != wire.mac || !boxes[b].takesChanges || boxes[b].behind != relay) {
                    continue;
                }
                if (!boxes[b].refuses.empty()) {
                    const DiscoveryPacket refusal =
                        BuildAddressRefused({boxes[b].mac, "10.70.0.1", boxes[b].refuses});
                    out.push_back(From(boxes[b], {refusal.bytes.begin(), refusal.bytes.end()}));
                    continue;
                }
                changing.push_back({b, wire, boxes[b].passesToApply});
            }
        }
    }
    CommandWorld& world;
    // How much of the sent list the boxes have heard. It lasts from pass to pass, because Sent()
    // gives the list from its beginning.
    std::size_t seen = 0;
    std::vector<Changing> changing;
};

const char kHeader[] = "MAC,IP,mask,gateway,dns,elapsed_ms\n";

std::vector<FakeBox> ThreeBoxes() {
    return {{"0288ab000001", "10.88.0.1", "255.255.0.0", "10.88.0.101", "10.88.53.2,10.88.54.2"},
            {"0288ab000002", "10.88.0.2", "255.255.0.0", "10.88.0.101", "10.88.53.2"},
            {"0288ab000003", "10.88.0.3", "255.255.0.0", "10.88.0.101", ""}};
}

// Ten seconds leave room for the usual case, where a change is verified three passes of a second
// after it was sent. json also decides where the text goes: with it the report takes the output,
// and the plan and the line for each device go to the error stream.
cli::ApplyOptions Options(bool json = false) {
    cli::ApplyOptions options;
    options.planName = "plan.csv";
    options.wait = std::chrono::seconds(10);
    options.json = json;
    return options;
}

// The rows differ in form as well as in aim: the first has its MAC in capitals with colons, the
// second a prefix length and an empty mask cell, and the third asks for what the device already
// has. The second run starts from the boxes as the first one left them, so it shows that the
// changes arrived and that comparing the plan with the devices then finds nothing to do.
TEST(ApplyCommandUnitTest, MovesTheDevicesOfAPlanTogetherVerifiesEachAndASecondRunChangesNothing) {
    CommandWorld world;
    CFakeSegment segment(world, ThreeBoxes());
    // Two factory twins: rows keyed by MAC, not by address, move each to its own.
    segment.boxes[1].ip = "10.88.0.1";
    const std::string plan = std::string(kHeader) +
                             "02:88:AB:00:00:01,10.88.1.1,255.255.255.0,10.88.1.254,\"10.88.53.2,"
                             "10.88.54.2\",0\n"
                             "0288ab000002,10.88.1.2/24,,10.88.1.254,10.88.1.53,0\n"
                             "0288ab000003,10.88.0.3,255.255.0.0,10.88.0.101,,0\n";
    // Where the times below come from: the change is heard in the first pass after the search,
    // noticed in the second and confirmed by an answer in the third, hence "verified after 3.0 s".
    // The sum of 6.0 s has the search before it as well.
    EXPECT_EQ(cli::RunApply(world.context, Options(true), plan), cli::kExitOk);
    const std::string err = Unwrapped(world.Err());
    EXPECT_THAT(err, HasSubstr("korvanectl: 2 devices answer with 10.88.0.1: 0288ab000001, "
                               "0288ab000002\n"));
    EXPECT_THAT(err, HasSubstr("line 2  0288ab000001  change: ip 10.88.0.1 → 10.88.1.1, mask "
                               "255.255.0.0 → 255.255.255.0, gateway 10.88.0.101 → 10.88.1.254\n"));
    EXPECT_THAT(err, HasSubstr("line 3  0288ab000002  change: ip 10.88.0.1 → 10.88.1.2, mask "
                               "255.255.0.0 → 255.255.255.0, gateway 10.88.0.101 → 10.88.1.254, "
                               "dns 10.88.53.2 → 10.88.1.53\n"));
    EXPECT_THAT(err, HasSubstr("line 4  0288ab000003  unchanged\n"));
    // Each as it is done, then the sum of it.
    EXPECT_THAT(err, HasSubstr("line 2  0288ab000001  verified after 3.0 s\n"
                               "line 3  0288ab000002  verified after 3.0 s\n"
                               "2 verified, 0 failed, 0 refused, 1 unchanged in 6.0 s\n"));
    const auto report = nlohmann::json::parse(world.Out());
    ASSERT_EQ(report.size(), 3u);
    EXPECT_EQ(report[0]["result"], "verified");
    EXPECT_EQ(report[0]["old_ip"], "10.88.0.1");
    EXPECT_EQ(report[0]["ip"], "10.88.1.1");
    EXPECT_EQ(report[1]["result"], "verified");
    EXPECT_EQ(report[1]["mask"], "255.255.255.0");
    EXPECT_EQ(report[2]["result"], "unchanged");
    // Null rather than 0: no request was sent for this row, so there is no moment to count from.
    EXPECT_TRUE(report[2]["elapsed_ms"].is_null());
    // Once each, together: both requests left before the first notice came.
    ASSERT_EQ(segment.requests.size(), 2u);
    EXPECT_EQ(segment.requests[0].mac, "0288ab000001");
    // The servers as the device reports them, the plan's or those it has.
    EXPECT_EQ(segment.requests[0].dns, "10.88.53.2,10.88.54.2");
    EXPECT_EQ(segment.requests[1].dns, "10.88.1.53");
    EXPECT_EQ(segment.requests[1].ip, "10.88.1.2");
    // The search, then a pass for the notices, a pass for the verifying answers; no more.
    EXPECT_LE(segment.passes, 4u);

    // The same plan again, against the segment as it is now: nothing to do.
    CommandWorld again;
    CFakeSegment now(again, segment.boxes);
    EXPECT_EQ(cli::RunApply(again.context, Options(), plan), cli::kExitOk);
    const std::string out = again.Out();
    EXPECT_THAT(out, HasSubstr("line 2  0288ab000001  unchanged\n"));
    EXPECT_THAT(out, HasSubstr("line 3  0288ab000002  unchanged\n"));
    EXPECT_THAT(out, HasSubstr("line 4  0288ab000003  unchanged\n"));
    EXPECT_THAT(out, Not(HasSubstr("change:")));
    EXPECT_TRUE(now.requests.empty());
    EXPECT_EQ(again.Err(), "");
}

TEST(ApplyCommandUnitTest, APlanWithAConflictIsRefusedBeforeAnythingIsSent) {
    struct Case {
        std::string name, rows;
        std::vector<std::string> refusals;
    };
    const Case cases[] = {
        {"a row not understood",
         "0288ab00000g,10.88.1.1,255.255.0.0,10.88.0.101,,0\n"
         "0288ab000002,10.88.1.300,255.255.0.0,10.88.0.101,,0\n",
         {"line 2  0288ab00000g  refused: not understood: '0288ab00000g' is not a MAC address",
          "line 3  0288ab000002  refused: not understood: ip '10.88.1.300' is not a dotted-quad"}},
        {"the same MAC twice",
         "0288ab000001,10.88.1.1,255.255.0.0,10.88.0.101,,0\n"
         "02-88-ab-00-00-01,10.88.1.2,255.255.0.0,10.88.0.101,,0\n",
         {"line 3  0288ab000001  refused: the same MAC as line 2"}},
        {"two rows with the same new IP",
         "0288ab000001,10.88.1.1,255.255.0.0,10.88.0.101,,0\n"
         "0288ab000002,10.88.1.1,255.255.0.0,10.88.0.101,,0\n",
         {"line 3  0288ab000002  refused: the same new IP as line 2"}},
        {"an address held by a device that keeps it",
         "0288ab000001,10.88.0.3,255.255.0.0,10.88.0.101,,0\n",
         {"line 2  0288ab000001  refused: 10.88.0.3 is held by 0288ab000003, which the plan does "
          "not move"}},
        {"a swap",
         "0288ab000001,10.88.0.2,255.255.0.0,10.88.0.101,,0\n"
         "0288ab000002,10.88.0.1,255.255.0.0,10.88.0.101,,0\n",
         {"line 2  0288ab000001  refused: swaps addresses with line 3: do it in two plans",
          "line 3  0288ab000002  refused: swaps addresses with line 2: do it in two plans"}},
        {"a ring of three",
         "0288ab000001,10.88.0.2,255.255.0.0,10.88.0.101,,0\n"
         "0288ab000002,10.88.0.3,255.255.0.0,10.88.0.101,,0\n"
         "0288ab000003,10.88.0.1,255.255.0.0,10.88.0.101,,0\n",
         {"line 2  0288ab000001  refused: swaps addresses with line 3",
          "line 3  0288ab000002  refused: swaps addresses with line 4",
          "line 4  0288ab000003  refused: swaps addresses with line 2"}},
        {"settings that cannot work",
         "0288ab000001,10.88.255.255,255.255.0.0,10.88.0.101,,0\n"
         "0288ab000002,10.88.1.2,255.0.255.0,10.88.0.101,,0\n"
         "0288ab000003,10.88.1.3,255.255.255.0,10.88.0.101,,0\n"
         "0288ab000009,224.0.0.1,255.255.255.0,0.0.0.0,,0\n",
         {"line 2  0288ab000001  refused: settings that cannot work: ip 10.88.255.255 is the "
          "broadcast address of 10.88.0.0/16",
          "line 3  0288ab000002  refused: settings that cannot work: mask 255.0.255.0 is not "
          "contiguous",
          "line 4  0288ab000003  refused: settings that cannot work: gateway 10.88.0.101 is "
          "outside "
          "10.88.1.3/255.255.255.0",
          "line 5  0288ab000009  refused: settings that cannot work: ip 224.0.0.1 is a multicast "
          "address\n"}},
        {"a gateway that cannot work",
         "0288ab000001,10.88.1.1,255.255.255.0,10.88.1.255,,0\n"
         "0288ab000002,10.88.1.2/24,,10.88.1.0,,0\n"
         "0288ab000003,10.88.1.3/24,,169.254.1.1,,0\n",
         {"line 2  0288ab000001  refused: settings that cannot work: gateway 10.88.1.255 is the "
          "broadcast address of 10.88.1.0/24\n",
          "line 3  0288ab000002  refused: settings that cannot work: gateway 10.88.1.0 is the "
          "network address of 10.88.1.0/24\n",
          "line 4  0288ab000003  refused: settings that cannot work: gateway 169.254.1.1 is a "
          "link-local address\n"}},
        {"a DNS server a device reports but cannot be sent",
         "0288ab000001,10.88.1.1,255.255.0.0,10.88.0.101,127.0.0.53,0\n"
         "0288ab000002,10.88.1.2,255.255.0.0,10.88.0.101,\"10.88.53.2,224.0.0.251\",0\n",
         {"line 2  0288ab000001  refused: settings that cannot work: dns 127.0.0.53 is a loopback "
          "address; leave the dns cell empty to keep the device's DNS\n",
          "line 3  0288ab000002  refused: settings that cannot work: dns 224.0.0.251 is a "
          "multicast address; leave the dns cell empty to keep the device's DNS\n"}},
        {"the manager's own address",
         "0288ab000001,10.88.0.250,255.255.0.0,10.88.0.101,,0\n"
         "0288ab000002,10.88.9.250/16,,10.88.0.101,,0\n"
         "0288ab000003,10.66.0.250/16,,0.0.0.0,,0\n",
         {"line 2  0288ab000001  refused: 10.88.0.250 is this manager's own address (kv0)\n",
          "line 3  0288ab000002  refused: 10.88.9.250 is this manager's own address (kv0)\n",
          "line 4  0288ab000003  refused: 10.66.0.250 is this manager's own address (kv2)\n"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A dry run has to reach the same verdict as a real one, or it would pass a plan that is
        // refused later.
        for (const bool dryRun : {false, true}) {
            CommandWorld world;
            // The first interface, kv0, has two addresses, and the second, kv2, has one in another
            // network. The case on the manager's own address uses all three, so a check of just
            // the first address or the first interface would fail it.
            world.network.interfaces[0].addresses = {Ip("10.88.0.250"), Ip("10.88.9.250")};
            world.network.interfaces[1].addresses = {Ip("10.66.0.250")};
            CFakeSegment segment(world, ThreeBoxes());
            cli::ApplyOptions options = Options();
            options.dryRun = dryRun;
            EXPECT_EQ(cli::RunApply(world.context, options, kHeader + c.rows), cli::kExitFailure);
            const std::string out = Unwrapped(world.Out());
            for (const std::string& refusal : c.refusals) EXPECT_THAT(out, HasSubstr(refusal));
            EXPECT_THAT(world.Err(), HasSubstr("rows refused; nothing was sent\n"));
            // The search did go out, since the conflicts with held addresses are found from its
            // answers. That is why the check is on requests and not on the network's whole list.
            EXPECT_TRUE(segment.requests.empty());
        }
    }
    {
        SCOPED_TRACE("a JSON plan on one line, as search --json writes it: rows by their item");
        CommandWorld world;
        CFakeSegment segment(world, ThreeBoxes());
        // The tail that the three items share, closing brace included. The pieces around it add
        // the openings, the commas and the brackets.
        const std::string item = R"("mask":"255.255.0.0","gateway":"10.88.0.101","dns":""})";
        EXPECT_EQ(cli::RunApply(world.context, Options(),
                                R"([{"mac":"0288ab000001","ip":"10.88.1.1",)" + item +
                                    R"(,{"mac":"0288ab000002","ip":"10.88.1.2",)" + item +
                                    R"(,{"mac":"0288ab000001","ip":"10.88.1.3",)" + item + "]"),
                  cli::kExitFailure);
        const std::string out = Unwrapped(world.Out());
        // Item 1 has no fault of its own and is shown as a change, yet it is not sent: one refused
        // row holds back the whole plan.
        EXPECT_THAT(out, HasSubstr("item 1  0288ab000001  change: ip 10.88.0.1 → 10.88.1.1"));
        EXPECT_THAT(out, HasSubstr("item 3  0288ab000001  refused: the same MAC as item 1\n"));
        EXPECT_TRUE(segment.requests.empty());
    }
}

TEST(ApplyCommandUnitTest, AChainOfMovesAndDuplicatesLeavingTheirAddressAreNoConflict) {
    CommandWorld world;
    CFakeSegment segment(world, ThreeBoxes());
    segment.boxes[1].ip = "10.88.0.1";  // a twin of the first
    cli::ApplyOptions options = Options();
    options.dryRun = true;
    // The first keeps 10.88.0.1 that its twin leaves; the third takes the twin's... nothing;
    // the second takes 10.88.0.3, which the third leaves for 10.88.0.9.
    const std::string plan =
        std::string(kHeader) +
        "0288ab000001,10.88.0.1,255.255.0.0,10.88.0.101,10.88.53.2;10.88.54.2;,0\n"
        "0288ab000002,10.88.0.3,255.255.0.0,10.88.0.101,10.88.53.2,0\n"
        "0288ab000003,10.88.0.9,255.255.0.0,10.88.0.101,,0\n"
        "0288ab0000ff,10.88.0.10,255.255.0.0,10.88.0.101,,0\n";
    EXPECT_EQ(cli::RunApply(world.context, options, plan), cli::kExitOk);
    EXPECT_EQ(world.Out(),
              "line 2  0288ab000001  unchanged\n"
              "line 3  0288ab000002  change: ip 10.88.0.1 → 10.88.0.3\n"
              "line 4  0288ab000003  change: ip 10.88.0.3 → 10.88.0.9\n"
              "line 5  0288ab0000ff  not found\n");
    EXPECT_TRUE(segment.requests.empty()) << "a dry run sends nothing";
}

// Four rows with four outcomes in one run: the first device is off, the second changes without its
// notice arriving, the third takes three passes, and no device has the MAC of the fourth. The box
// 0288ab000004 answers the search but has no row, and must not turn up in the report.
TEST(ApplyCommandUnitTest, EachDeviceIsReportedForWhatItDidAndNothingIsRetriedUnasked) {
    CommandWorld world;
    std::vector<FakeBox> boxes = ThreeBoxes();
    boxes[0].takesChanges = false;  // off: no notice ever
    boxes[1].notices = false;       // takes it, but its notice is lost
    boxes[2].passesToApply = 3;
    boxes.push_back({"0288ab000004", "10.88.0.4", "255.255.0.0", "10.88.0.101", ""});
    CFakeSegment segment(world, boxes);
    const std::string plan = std::string(kHeader) +
                             "0288ab000001,10.88.1.1,255.255.0.0,10.88.0.101,,0\n"
                             "0288ab000002,10.88.1.2,255.255.0.0,10.88.0.101,10.88.53.2,0\n"
                             "0288ab000003,10.88.1.3,255.255.0.0,10.88.0.101,,0\n"
                             "0288ab000009,10.88.1.9,255.255.0.0,10.88.0.101,,0\n";
    cli::ApplyOptions options = Options(true);
    // Enough for the third device: its change is heard in pass 1 after the search, applied in pass
    // 4 and confirmed in pass 5. It is also less than the eight seconds after which a missing
    // notice is searched for, so it takes the searches for the third device to verify the second.
    options.wait = std::chrono::seconds(6);
    EXPECT_EQ(cli::RunApply(world.context, options, plan), cli::kExitFailure);
    const auto report = nlohmann::json::parse(world.Out());
    ASSERT_EQ(report.size(), 4u);
    // The box ignores changes but still answers searches, so the reason can quote what it last
    // said. Those are its old settings, which tells this apart from a notice that was lost.
    EXPECT_EQ(report[0]["result"], "no-notice");
    EXPECT_EQ(report[0]["reason"],
              "no AddressApplied notice from 10.88.1.1 within 6 s (last answer: ip 10.88.0.1, mask "
              "255.255.0.0, gateway 10.88.0.101, dns 10.88.53.2,10.88.54.2)");
    // Its answer to the searches for the third verifies it.
    EXPECT_EQ(report[1]["result"], "verified (no notice)");
    EXPECT_EQ(report[1]["reason"], "");
    EXPECT_EQ(report[2]["result"], "verified");
    EXPECT_GE(report[2]["elapsed_ms"].get<long long>(), 2000);
    EXPECT_EQ(report[3]["result"], "not-found");
    EXPECT_EQ(segment.requests.size(), 3u) << "a change is sent once";
    // Not found is a failure (1) before a time-out (3); without it, the time-outs say 3.
    CommandWorld again;
    // boxes[0] is the device that ignores changes. It now has the plan's one row, with nothing
    // "not found" beside it, so the time-out alone decides the exit code.
    std::vector<FakeBox> off = {boxes[0]};
    CFakeSegment segment2(again, off);
    EXPECT_EQ(
        cli::RunApply(again.context, options,
                      std::string(kHeader) + "0288ab000001,10.88.1.1,255.255.0.0,10.88.0.101,,0\n"),
        cli::kExitTimedOut);
    EXPECT_EQ(segment2.requests.size(), 1u);
}

TEST(ApplyCommandUnitTest, ALostNoticeIsVerifiedByTheAnswerAndARetrySearchesBeforeItResends) {
    const std::string row =
        std::string(kHeader) + "0288ab000001,10.88.1.1,255.255.0.0,10.88.0.101,,0\n";
    // A case varies what the device does with the change, how long the command waits, and when the
    // device is silent. requests is the figure to watch: it is 2 just where the device was seen
    // with its old settings after the first change, and 1 where it was seen changed or not seen at
    // all.
    struct Case {
        std::string name;
        FakeBox box;
        std::chrono::seconds wait;
        int retries;
        // Passes after which the box stops or starts answering searches, as a reboot.
        std::size_t silentFrom, silentUntil;
        std::string result, reason;
        std::size_t requests;
        int exit;
    };
    FakeBox lost = ThreeBoxes()[0];
    lost.notices = false;
    FakeBox off = ThreeBoxes()[0];
    off.takesChanges = false;
    // The 3 s in this text is the wait of the cases that use it, so the two have to be changed
    // together.
    const std::string late = "no AddressApplied notice from 10.88.1.1 within 3 s";
    // A wait of 20 s goes past the eighth second, when the searches for a missing notice begin. A
    // wait of 3 s ends before that, and it is left to the searches made ahead of the retry. Their
    // outcome decides: new settings mean verified, old settings mean the change is sent again, and
    // silence means it is not.
    const Case cases[] = {
        // The searches begin as late as the notice could have come.
        {"the notice lost", lost, std::chrono::seconds(20), 0, 0, 0, "verified (no notice)", "", 1,
         cli::kExitOk},
        // Its wait ends before the searches would begin; the retry's searches find it changed.
        {"the notice lost, --retry", lost, std::chrono::seconds(3), 1, 0, 0, "verified (no notice)",
         "", 1, cli::kExitOk},
        // Rebooting when the wait ends: the retry waits for its answer, which shows the change.
        {"rebooting at the retry", lost, std::chrono::seconds(3), 1, 2, 6, "verified (no notice)",
         "", 1, cli::kExitOk},
        // Still with its old settings when it answers: asked again.
        {"the change lost, --retry", off, std::chrono::seconds(3), 1, 0, 0, "no-notice",
         late + " (last answer: ip 10.88.0.1, mask 255.255.0.0, gateway 10.88.0.101, dns "
                "10.88.53.2,10.88.54.2)",
         2, cli::kExitTimedOut},
        // Its answer before the first retry is no answer before the second.
        {"answers once, then silent, --retry 2", off, std::chrono::seconds(3), 2, 8, 100,
         "no-notice", late + ", nor an answer to the searches before its retry (not sent again)", 2,
         cli::kExitTimedOut},
        // No answer at all before the retry: whether it took the change is not known, so it is
        // not sent a second one.
        {"silent, --retry", off, std::chrono::seconds(3), 1, 1, 100, "no-notice",
         late + ", nor an answer to the searches before its retry (not sent again)", 1,
         cli::kExitTimedOut},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CommandWorld world;
        CFakeSegment segment(world, {c.box});
        // Replaces the hook the segment set, so it has to call Pass itself. The box is silent from
        // pass silentFrom up to but not including silentUntil: with 2 and 6 those are passes 2, 3,
        // 4 and 5. With 0 and 0 the range is empty and the box answers throughout.
        world.sleeper.onSleep = [&](std::chrono::milliseconds) {
            // The first search (pass 0) always finds it.
            segment.boxes[0].answers =
                segment.passes < c.silentFrom || segment.passes >= c.silentUntil;
            segment.Pass();
        };
        cli::ApplyOptions options = Options(true);
        options.wait = c.wait;
        options.retries = c.retries;
        EXPECT_EQ(cli::RunApply(world.context, options, row), c.exit) << world.Err();
        const auto report = nlohmann::json::parse(world.Out());
        ASSERT_EQ(report.size(), 1u);
        EXPECT_EQ(report[0]["result"], c.result);
        EXPECT_EQ(report[0]["reason"], c.reason);
        EXPECT_EQ(segment.requests.size(), c.requests)
            << "a change is never sent to a device that has it";
        // No notice came to prove the change in these cases, so success is checked on the device
        // itself as well as in the report.
        if (c.exit == cli::kExitOk) {
            EXPECT_THAT(world.Err(), HasSubstr("\n1 verified, 0 failed, 0 refused in "));
            EXPECT_EQ(segment.boxes[0].ip, "10.88.1.1");
        }
    }
    {
        SCOPED_TRACE("no searches sooner than a notice could come, one a pass after");
        CommandWorld world;
        CFakeSegment segment(world, {lost});
        std::vector<platform::ISleeper::TimePoint> searches;
        // This hook's own place in the sent list. The segment keeps another, so reading the list
        // here takes nothing away from the boxes.
        std::size_t seen = 0;
        world.sleeper.onSleep = [&](std::chrono::milliseconds) {
            const auto sent = world.network.Sent();
            for (; seen < sent.size(); ++seen) {
                // Both interfaces carry each search; the first one is the plan's.
                if (sent[seen].bytes[8] == 1 && sent[seen].interfaceIndex == 4) {
                    searches.push_back(world.sleeper.Now());
                }
            }
            segment.Pass();
        };
        cli::ApplyOptions options = Options(true);
        // Has to be longer than kAddressPause, or the wait would end before a search for the
        // missing notice could begin.
        options.wait = std::chrono::seconds(20);
        EXPECT_EQ(cli::RunApply(world.context, options, row), cli::kExitOk);
        ASSERT_GE(searches.size(), 2u);
        // The plan's search, then the verifying ones from the request's eighth second on.
        const auto requestAt = platform::ISleeper::TimePoint{} + options.searchWait;
        // The fake clock starts at TimePoint{} and the request leaves when the search's wait is
        // over, so requestAt is that wait counted from zero. Index 0 is the plan's own search,
        // sent before the request, and is skipped. The gap of a second is asked for between
        // verifying searches alone, hence i > 1.
        for (std::size_t i = 1; i < searches.size(); ++i) {
            EXPECT_GE(searches[i] - requestAt, kAddressPause) << "search " << i;
            if (i > 1) {
                EXPECT_GE(searches[i] - searches[i - 1], std::chrono::seconds(1));
            }
        }
    }
}

TEST(ApplyCommandUnitTest, AnEmptyDnsCellKeepsTheDevicesServersWithoutSendingThemBack) {
    CommandWorld world;
    std::vector<FakeBox> boxes = ThreeBoxes();
    boxes[0].dns = "127.0.0.53";  // a local resolver stub, as the device reports it
    CFakeSegment segment(world, boxes);
    EXPECT_EQ(
        cli::RunApply(world.context, Options(true),
                      std::string(kHeader) + "0288ab000001,10.88.1.1,255.255.0.0,10.88.0.101,,0\n"
                                             "0288ab000002,10.88.1.2,255.255.0.0,10.88.0.101,,0\n"),
        cli::kExitOk)
        << world.Err();
    const auto report = nlohmann::json::parse(world.Out());
    ASSERT_EQ(report.size(), 2u);
    EXPECT_EQ(report[0]["result"], "verified");
    EXPECT_EQ(report[0]["old_dns"], "127.0.0.53");
    EXPECT_EQ(report[1]["result"], "verified");
    ASSERT_EQ(segment.requests.size(), 2u);
    // The stub is not sent back; servers a device takes are, as they always were.
    for (const auto& request : segment.requests) {
        EXPECT_EQ(request.dns, request.mac == "0288ab000001" ? "0.0.0.0" : "10.88.53.2")
            << request.mac;
    }
    // The requests show what was asked for; these two lines show that the devices ended with the
    // servers they had.
    EXPECT_EQ(segment.boxes[0].dns, "127.0.0.53");
    EXPECT_EQ(segment.boxes[1].dns, "10.88.53.2");
}

TEST(ApplyCommandUnitTest, RetryParallelAndCtrlCDoWhatTheySay) {
    {
        SCOPED_TRACE("--retry 2 asks a silent device twice more, no more");
        CommandWorld world;
        std::vector<FakeBox> boxes = ThreeBoxes();
        // The box takes no change but answers searches with its old settings, which is what allows
        // a retry to send again. The first request and two retries make three.
        boxes[0].takesChanges = false;
        CFakeSegment segment(world, boxes);
        cli::ApplyOptions options = Options();
        options.wait = std::chrono::seconds(2);
        options.retries = 2;
        EXPECT_EQ(cli::RunApply(
                      world.context, options,
                      std::string(kHeader) + "0288ab000001,10.88.1.1,255.255.0.0,10.88.0.101,,0\n"),
                  cli::kExitTimedOut);
        EXPECT_EQ(segment.requests.size(), 3u);
    }
    {
        SCOPED_TRACE("--parallel 1: one in flight at a time");
        CommandWorld world;
        CFakeSegment segment(world, ThreeBoxes());
        // Filled before Pass, so an entry is the count at the end of the pass before. The search
        // is pass 0. The first change is heard in pass 1, noticed in pass 2 and verified in pass
        // 3, and the second is heard in pass 4. That gives 0, 0, then 1 three times, then 2 and 2:
        // seven passes.
        std::vector<std::size_t> requestsAtPass;
        world.sleeper.onSleep = [&](std::chrono::milliseconds) {
            requestsAtPass.push_back(segment.requests.size());
            segment.Pass();
        };
        cli::ApplyOptions options = Options();
        options.parallel = 1;
        EXPECT_EQ(cli::RunApply(world.context, options,
                                std::string(kHeader) +
                                    "0288ab000001,10.88.1.1,255.255.0.0,10.88.0.101,,0\n"
                                    "0288ab000002,10.88.1.2,255.255.0.0,10.88.0.101,,0\n"),
                  cli::kExitOk);
        ASSERT_EQ(segment.requests.size(), 2u);
        // Requests heard by the segment at each pass: the second left only once the first was
        // verified (its notice a pass after it, its answer a pass later).
        EXPECT_EQ(requestsAtPass, (std::vector<std::size_t>{0, 0, 1, 1, 1, 2, 2}));
    }
    {
        SCOPED_TRACE("Ctrl+C: no further request, what is known told at once, exit 130");
        CommandWorld world;
        std::vector<FakeBox> boxes = ThreeBoxes();
        // This device does not finish within the run and so keeps its place in flight. The stop
        // comes after four passes, the search and three more, when the first device has just been
        // verified. That leaves a place free, and the third row must not take it.
        boxes[1].passesToApply = 100;
        CFakeSegment segment(world, boxes);
        cli::ApplyOptions options = Options();
        options.parallel = 2;
        options.wait = std::chrono::seconds(600);
        options.stopRequested = [&] { return segment.passes >= 4; };
        EXPECT_EQ(cli::RunApply(world.context, options,
                                std::string(kHeader) +
                                    "0288ab000001,10.88.1.1,255.255.0.0,10.88.0.101,,0\n"
                                    "0288ab000002,10.88.1.2,255.255.0.0,10.88.0.101,,0\n"
                                    "0288ab000003,10.88.1.3,255.255.0.0,10.88.0.101,,0\n"),
                  cli::kExitInterrupted);
        const std::string out = world.Out();
        // The plan once, the first as it was verified, the rest at Ctrl+C, then the sum.
        EXPECT_THAT(out, HasSubstr("line 4  0288ab000003  change: ip 10.88.0.3 → 10.88.1.3\n"
                                   "line 2  0288ab000001  verified after 3.0 s\n"
                                   "line 3  0288ab000002  interrupted: sent, not verified before "
                                   "Ctrl+C\n"
                                   "line 4  0288ab000003  interrupted: not sent\n"
                                   "1 verified, 0 failed, 0 refused, 2 interrupted in 6.0 s\n"));
        // The first and the last find are at the same place, so the plan's line was printed once
        // and not repeated at the end.
        EXPECT_EQ(out.find("line 2  0288ab000001  change:"),
                  out.rfind("line 2  0288ab000001  change:"));
        EXPECT_EQ(segment.requests.size(), 2u);
        // A line for each change sent, none for the one that was not.
        const auto& lines = world.logs.files["/home/tech/.local/state/korvane/changes.jsonl"].lines;
        // The first line is the device that was verified, the second the one that was still under
        // way. The third row has no line, as its change was not sent.
        ASSERT_EQ(lines.size(), 2u);
        EXPECT_EQ(nlohmann::json::parse(lines[1])["result"], "interrupted");
        // Not the ten minutes.
        EXPECT_LT(world.sleeper.Now() - platform::ISleeper::TimePoint{}, std::chrono::seconds(10));
    }
    {
        SCOPED_TRACE("the JSON report keeps its keys, the rows interrupted");
        CommandWorld world;
        std::vector<FakeBox> boxes = ThreeBoxes();
        // With one change in flight and a stop after two passes, the first has been heard but not
        // applied and the second is still waiting. Both rows are "interrupted", and the reason
        // tells which of them was not sent.
        boxes[0].passesToApply = 100;
        CFakeSegment segment(world, boxes);
        cli::ApplyOptions options = Options(true);
        options.parallel = 1;
        options.stopRequested = [&] { return segment.passes >= 2; };
        EXPECT_EQ(cli::RunApply(world.context, options,
                                std::string(kHeader) +
                                    "0288ab000001,10.88.1.1,255.255.0.0,10.88.0.101,,0\n"
                                    "0288ab000002,10.88.1.2,255.255.0.0,10.88.0.101,,0\n"),
                  cli::kExitInterrupted);
        const auto report = nlohmann::json::parse(world.Out());
        ASSERT_EQ(report.size(), 2u);
        EXPECT_EQ(report[0]["result"], "interrupted");
        EXPECT_EQ(report[1]["result"], "interrupted");
        EXPECT_EQ(report[1]["reason"], "not sent");
        EXPECT_EQ(segment.requests.size(), 1u);
        EXPECT_THAT(world.Err(), HasSubstr("\n0 verified, 0 failed, 0 refused, 2 interrupted in "));
    }
}

// Giving a stream in options.progress is what turns the progress line on. It goes to the error
// stream, so the lines in the output stay unbroken.
TEST(ApplyCommandUnitTest, AProgressLineWithItsTimeOnATerminalOnlyErasedBeforeEachLine) {
    for (const bool terminal : {true, false}) {
        SCOPED_TRACE(terminal ? "a terminal" : "no terminal");
        CommandWorld world;
        std::vector<FakeBox> boxes = ThreeBoxes();
        // Keeps the second device busy: its change is heard in pass 1, applied in pass 7 and
        // confirmed in pass 8. One device is therefore done from 3 s to 7 s. The seconds also stay
        // at one digit, which the width of blank relies on.
        boxes[1].passesToApply = 6;
        CFakeSegment segment(world, boxes);
        cli::ApplyOptions options = Options();
        if (terminal) options.progress = world.context.err;
        EXPECT_EQ(cli::RunApply(world.context, options,
                                std::string(kHeader) +
                                    "0288ab000001,10.88.1.1,255.255.0.0,10.88.0.101,,0\n"
                                    "0288ab000002,10.88.1.2,255.255.0.0,10.88.0.101,,0\n"),
                  cli::kExitOk);
        const std::string err = world.Err();
        if (!terminal) {
            EXPECT_EQ(err.find('\r'), std::string::npos);
            EXPECT_THAT(err, Not(HasSubstr("apply:")));
            continue;
        }
        // Redrawn in place with the seconds since the first request, a pass later each; erased
        // for each device's line, and at the end.
        const std::string blank = "\r" + std::string(23, ' ') + "\r";
        // blank is 23 spaces wide, the length of "apply: 0 of 2 done, 0 s". Return, spaces, return
        // clears the line and puts the cursor back at its start, so a device's line does not run
        // into what is left of the old text.
        EXPECT_THAT(err, HasSubstr("\rapply: 0 of 2 done, 0 s\rapply: 0 of 2 done, 1 s"));
        EXPECT_THAT(err, HasSubstr("done, 2 s" + blank + "\rapply: 1 of 2 done, 3 s"));
        EXPECT_THAT(err, HasSubstr("\rapply: 1 of 2 done, 7 s" + blank + "\rapply: 2 of 2"));
        // Clearing the line is the last thing written, so no progress text stays on the terminal
        // after the run.
        EXPECT_EQ(err.substr(err.size() - blank.size()), blank);
        EXPECT_THAT(world.Out(),
                    HasSubstr("verified after 3.0 s\nline 3  0288ab000002  verified after"));
    }
}

constexpr std::uint32_t kRelayA = 0x0A470002;  // 10.71.0.2
constexpr std::uint32_t kRelayB = 0x0A480002;  // 10.72.0.2
constexpr std::uint32_t kRelayDown = 0x0A490002;

// The usual options with a route. With noLocal the relays are the one way to the devices, and
// nothing is broadcast on the manager's own segment.
cli::ApplyOptions ViaRelays(bool json, std::vector<std::string> via, bool noLocal = false) {
    cli::ApplyOptions options = Options(json);
    options.route.via = std::move(via);
    options.route.noLocal = noLocal;
    return options;
}

TEST(ApplyCommandUnitTest, DevicesBehindRelaysAreChangedThroughTheirOwnAndTheReportNamesIt) {
    CommandWorld world;
    std::vector<FakeBox> boxes = ThreeBoxes();
    // Assigning a whole box resets its switches too, behind among them, so behind has to be set
    // after this line.
    boxes[1] = {"027100000001", "10.71.0.11", "255.255.255.0", "0.0.0.0", ""};
    boxes[1].behind = kRelayA;
    boxes[2] = {"027200000001", "10.72.0.11", "255.255.255.0", "10.72.0.254", "10.72.0.254"};
    boxes[2].behind = kRelayB;
    // The third relay is down. That costs a message but not the run: the devices of all three rows
    // are reached another way, so the exit code is still success.
    CFakeSegment segment(world, boxes, {{kRelayA}, {kRelayB}, {kRelayDown, false}});
    const std::string plan = std::string(kHeader) +
                             "0288ab000001,10.88.1.1,255.255.0.0,10.88.0.101,,0\n"
                             "027100000001,10.71.0.51/24,,,,0\n"
                             "027200000001,10.72.0.51/24,,10.72.0.254,,0\n";
    EXPECT_EQ(cli::RunApply(world.context,
                            ViaRelays(true, {"10.71.0.2", "10.72.0.2:5002", "10.73.0.2"}), plan),
              cli::kExitOk);
    const std::string err = world.Err();
    EXPECT_THAT(err, HasSubstr("korvanectl: relay 10.73.0.2:5002 did not answer\n"));
    EXPECT_THAT(err, HasSubstr("\n3 verified, 0 failed, 0 refused in "));
    const auto report = nlohmann::json::parse(world.Out());
    ASSERT_EQ(report.size(), 3u);
    for (const auto& row : report) EXPECT_EQ(row["result"], "verified") << row.dump();
    EXPECT_TRUE(report[0]["via"].is_null());
    EXPECT_EQ(report[1]["via"], "10.71.0.2:5002");
    EXPECT_EQ(report[2]["via"], "10.72.0.2:5002");
    // Each change went one way only: where its device answered.
    ASSERT_EQ(segment.requests.size(), 3u);
    // requests and requestsVia are filled side by side, so one index is one request in both. The
    // order of sending is left open here: the MAC tells which relay to expect, with 0 for the
    // local device.
    for (std::size_t i = 0; i < segment.requests.size(); ++i) {
        const std::uint32_t expected = segment.requests[i].mac == "0288ab000001"   ? 0
                                       : segment.requests[i].mac == "027100000001" ? kRelayA
                                                                                   : kRelayB;
        EXPECT_EQ(segment.requestsVia[i], expected) << segment.requests[i].mac;
    }

    SCOPED_TRACE("--no-local: nothing broadcast, the local device not found; the table's via");
    CommandWorld again;
    // The first segment worked on its own copy, so boxes still has the old addresses. The list has
    // relay A alone, and the box behind kRelayB hears nothing in this run.
    CFakeSegment segment2(again, boxes, {{kRelayA}});
    EXPECT_EQ(
        cli::RunApply(again.context, ViaRelays(false, {"10.71.0.2"}, true),
                      std::string(kHeader) + "0288ab000001,10.88.1.1,255.255.0.0,10.88.0.101,,0\n"
                                             "027100000001,10.71.0.52/24,,,,0\n"),
        cli::kExitFailure);
    // A search broadcast on the local segment would show here with another address. The local
    // device is up all the same, and is "not found" because nobody asked it.
    for (const auto& sent : again.network.Sent()) EXPECT_EQ(sent.address, kRelayA);
    const std::string table = Unwrapped(again.Out());
    EXPECT_THAT(table, HasSubstr("line 2  0288ab000001  not found\n"));
    EXPECT_THAT(table, HasSubstr("line 3  027100000001  change: ip 10.71.0.11 → 10.71.0.52"));
    EXPECT_THAT(table, HasSubstr("line 3  027100000001  verified after 3.0 s, via 10.71.0.2:5002\n"
                                 "1 verified, 0 failed, 0 refused, 1 not found in "));
    ASSERT_EQ(segment2.requests.size(), 1u);
    EXPECT_EQ(segment2.requests[0].ip, "10.71.0.52");

    SCOPED_TRACE("without --via: no via column, no key");
    CommandWorld plain;
    CFakeSegment segment3(plain, ThreeBoxes());
    EXPECT_EQ(
        cli::RunApply(plain.context, Options(true),
                      std::string(kHeader) + "0288ab000001,10.88.1.1,255.255.0.0,10.88.0.101,,0\n"),
        cli::kExitOk);
    // The key itself is looked for, not its value: in a run with --via a local device has the key
    // with null, as in the first report above.
    EXPECT_FALSE(nlohmann::json::parse(plain.Out())[0].contains("via"));
}

TEST(ApplyCommandUnitTest, APlanMadeBehindRelaysIsAppliedThroughThemWithoutViaAgain) {
    std::vector<FakeBox> boxes = ThreeBoxes();
    boxes[1] = {"027100000001", "10.71.0.11", "255.255.255.0", "0.0.0.0", ""};
    boxes[1].behind = kRelayA;
    boxes[2] = {"027200000001", "10.72.0.11", "255.255.255.0", "10.72.0.254", ""};
    boxes[2].behind = kRelayB;
    // As search --via 10.71.0.2 --via 10.72.0.2 --csv writes it, the relays in both forms.
    const std::string plan =
        "MAC,IP,mask,gateway,dns,elapsed_ms,via\n"
        "0288ab000001,10.88.1.1,255.255.0.0,10.88.0.101,,0,\n"
        "027100000001,10.71.0.51/24,,,,0,10.71.0.2:5002\n"
        "027200000001,10.72.0.51/24,,10.72.0.254,,0,10.72.0.2\n";
    CommandWorld world;
    CFakeSegment segment(world, boxes, {{kRelayA}, {kRelayB}});
    // --via names one of them again: asked once all the same.
    EXPECT_EQ(cli::RunApply(world.context, ViaRelays(true, {"10.71.0.2:5002"}), plan), cli::kExitOk)
        << world.Err();
    const auto report = nlohmann::json::parse(world.Out());
    ASSERT_EQ(report.size(), 3u);
    for (const auto& row : report) EXPECT_EQ(row["result"], "verified") << row.dump();
    EXPECT_EQ(report[1]["via"], "10.71.0.2:5002");
    EXPECT_EQ(report[2]["via"], "10.72.0.2:5002");
    ASSERT_EQ(segment.requestsVia.size(), 3u);
    // A count of 2 would mean that the device had been sent its change twice, once for each time
    // its relay was named.
    EXPECT_EQ(std::count(segment.requestsVia.begin(), segment.requestsVia.end(), kRelayA), 1);
    EXPECT_EQ(std::count(segment.requestsVia.begin(), segment.requestsVia.end(), kRelayB), 1);
    std::size_t searchesToA = 0;
    for (const auto& sent : world.network.Sent()) searchesToA += sent.address == kRelayA;
    EXPECT_GE(searchesToA, 1u);

    SCOPED_TRACE("a via that is no relay: told by its line, nothing sent");
    CommandWorld bad;
    // The cell is found to be wrong before the search, so the network's whole list is checked
    // below and not just requests.
    CFakeSegment badSegment(bad, boxes, {{kRelayA}});
    EXPECT_EQ(cli::RunApply(bad.context, Options(),
                            "MAC,IP,mask,gateway,dns,via\n027100000001,10.71.0.51/24,,,,relay-a\n"),
              cli::kExitFailure);
    EXPECT_THAT(bad.Err(), HasSubstr("korvanectl: apply: plan.csv: line 2: via: "));
    EXPECT_THAT(bad.Err(), HasSubstr("; nothing was sent\n"));
    EXPECT_TRUE(bad.network.Sent().empty());
}

// A plan of which no device answers fails even as a dry run. One answer is enough to make the
// other row a plain "not found", which a dry run lets pass.
TEST(ApplyCommandUnitTest, APlanOfWhichNoDeviceAnsweredFailsDryOrNot) {
    for (const bool dryRun : {true, false}) {
        SCOPED_TRACE(dryRun ? "--dry-run" : "apply");
        CommandWorld world;
        CFakeSegment segment(world, ThreeBoxes());
        cli::ApplyOptions options = Options();
        options.dryRun = dryRun;
        EXPECT_EQ(cli::RunApply(world.context, options,
                                std::string(kHeader) + "0288ab0000aa,10.88.1.1,255.255.0.0,,,0\n"
                                                       "0288ab0000bb,10.88.1.2,255.255.0.0,,,0\n"),
                  cli::kExitFailure);
        EXPECT_THAT(world.Err(),
                    HasSubstr("korvanectl: apply: no device of the plan's 2 rows answered\n"));
        EXPECT_TRUE(segment.requests.empty());
    }
    SCOPED_TRACE("one row's device answered: a dry run succeeds");
    CommandWorld world;
    CFakeSegment segment(world, ThreeBoxes());
    cli::ApplyOptions options = Options();
    options.dryRun = true;
    EXPECT_EQ(cli::RunApply(world.context, options,
                            std::string(kHeader) + "0288ab0000aa,10.88.1.1,255.255.0.0,,,0\n"
                                                   "0288ab000001,10.88.1.2,255.255.0.0,,,0\n"),
              cli::kExitOk);
    EXPECT_THAT(world.Err(), Not(HasSubstr("answered")));
}

TEST(ApplyCommandUnitTest, EveryChangeAskedForIsALineOfTheChangeLog) {
    std::vector<FakeBox> boxes = ThreeBoxes();
    boxes[1].passesToApply = 1000;  // still applying when --wait ends
    boxes.push_back({"027100000001", "10.71.0.11", "255.255.255.0", "0.0.0.0", ""});
    boxes.back().behind = kRelayA;
    CommandWorld world;
    CFakeSegment segment(world, boxes, {{kRelayA}});
    const std::string plan = std::string(kHeader) +
                             "0288ab000001,10.88.1.1/24,,10.88.1.254,,0\n"
                             "0288ab000002,10.88.1.2/24,,10.88.1.254,10.88.1.53,0\n"
                             "0288ab000003,10.88.0.3,255.255.0.0,10.88.0.101,,0\n"  // unchanged
                             "027100000001,10.71.0.51/24,,,,0\n";
    EXPECT_EQ(cli::RunApply(world.context, ViaRelays(false, {"10.71.0.2"}), plan),
              cli::kExitTimedOut)
        << world.Err();
    const std::string path = "/home/tech/.local/state/korvane/changes.jsonl";
    // The entry has "(folders made)" for the default path. A file named with --log, in the next
    // test, has no such mark. A single entry also shows that the log is opened once for the run,
    // not once for each change.
    EXPECT_EQ(world.logs.opened, std::vector<std::string>{path + " (folders made)"});
    const std::vector<std::string>& lines = world.logs.files[path].lines;
    ASSERT_EQ(lines.size(), 3u) << "one line a change, none for the row unchanged";
    std::vector<nlohmann::json> records;
    for (const std::string& line : lines) {
        // An element of lines is one write. Its first newline must also be its last character, so
        // two records in one write would be caught here, and so would a record without its line
        // end.
        ASSERT_EQ(line.find('\n'), line.size() - 1) << "one whole line a write: " << line;
        records.push_back(nlohmann::json::parse(line));
    }
    const auto& first = records[0];
    EXPECT_EQ(first.dump(), nlohmann::ordered_json::parse(first.dump()).dump());
    const std::vector<std::string> keys = {
        "time", "user", "host",    "mac", "old_ip", "old_mask", "old_gateway", "old_dns",
        "ip",   "mask", "gateway", "dns", "via",    "result",   "reason"};
    for (const std::string& key : keys) EXPECT_TRUE(first.contains(key)) << key;
    // ordered_json keeps the keys as they stand in the line. The plain json used for records sorts
    // them and would give "dns" first, so it cannot show what was written first.
    EXPECT_EQ(nlohmann::ordered_json::parse(lines[0]).begin().key(), "time");
    EXPECT_EQ(first["time"], "2027-01-04T10:03:00Z");
    EXPECT_EQ(first["user"], "tech");
    EXPECT_EQ(first["host"], "bench-7");
    EXPECT_EQ(first["mac"], "0288ab000001");
    EXPECT_EQ(first["old_ip"], "10.88.0.1");
    EXPECT_EQ(first["old_dns"], "10.88.53.2,10.88.54.2");
    EXPECT_EQ(first["ip"], "10.88.1.1");
    EXPECT_EQ(first["mask"], "255.255.255.0");
    EXPECT_EQ(first["gateway"], "10.88.1.254");
    EXPECT_TRUE(first["via"].is_null());
    EXPECT_EQ(first["result"], "verified");
    EXPECT_EQ(first["reason"], "");
    // This device is given up when --wait ends, after the one behind the relay was verified, yet
    // its record comes first: the lines keep the order of the plan's rows.
    EXPECT_EQ(records[1]["mac"], "0288ab000002");
    EXPECT_EQ(records[1]["result"], "no-notice");
    EXPECT_THAT(records[1]["reason"].get<std::string>(), HasSubstr("no AddressApplied notice"));
    // The record has the settings that were asked for, taken or not; the result tells which.
    EXPECT_EQ(records[1]["dns"], "10.88.1.53");
    EXPECT_EQ(records[2]["via"], "10.71.0.2:5002");
    EXPECT_EQ(records[2]["result"], "verified");
}

// The log is opened ahead of the search, so a run that cannot be recorded ends with no datagram
// sent at all. The checks are therefore on the network's whole list, where other tests look at the
// changes alone.
TEST(ApplyCommandUnitTest, AChangeLogThatCannotBeOpenedStopsApplyBeforeAnythingIsSent) {
    const std::string plan = std::string(kHeader) + "0288ab000001,10.88.1.1/24,,10.88.1.254,,0\n";
    {
        SCOPED_TRACE("--log FILE that cannot be opened");
        CommandWorld world;
        CFakeSegment segment(world, ThreeBoxes());
        // Naming the path creates its entry in the fake, and opens set to false makes opening it
        // fail. The path is still listed in opened, because the attempt is noted as well.
        world.logs.files["/srv/shared/changes.jsonl"].opens = false;
        cli::ApplyOptions options = Options();
        options.log.file = "/srv/shared/changes.jsonl";
        EXPECT_EQ(cli::RunApply(world.context, options, plan), cli::kExitFailure);
        EXPECT_EQ(world.Err(),
                  "korvanectl: apply: change log: /srv/shared/changes.jsonl: "
                  "Permission denied; nothing was sent\n");
        EXPECT_TRUE(world.network.Sent().empty());
        EXPECT_EQ(world.logs.opened, std::vector<std::string>{"/srv/shared/changes.jsonl"});
    }
    {
        SCOPED_TRACE("no state folder known");
        CommandWorld world;
        CFakeSegment segment(world, ThreeBoxes());
        // Without this folder there is no default path, so the message has to name the two ways
        // on: a file of the user's choice, or no log.
        world.context.user.stateFolder.clear();
        EXPECT_EQ(cli::RunApply(world.context, Options(), plan), cli::kExitFailure);
        EXPECT_THAT(world.Err(), HasSubstr("--log FILE, or --no-log; nothing was sent\n"));
        EXPECT_TRUE(world.network.Sent().empty());
    }
    {
        SCOPED_TRACE("--no-log: the same change made, nothing opened");
        CommandWorld world;
        CFakeSegment segment(world, ThreeBoxes());
        // Cleared here too, so that a run with --no-log which still looked for the default path
        // would fail.
        world.context.user.stateFolder.clear();
        cli::ApplyOptions options = Options();
        options.log.none = true;
        EXPECT_EQ(cli::RunApply(world.context, options, plan), cli::kExitOk);
        EXPECT_TRUE(world.logs.opened.empty());
        EXPECT_EQ(segment.requests.size(), 1u);
    }
    {
        SCOPED_TRACE("a dry run records nothing and needs no log");
        CommandWorld world;
        CFakeSegment segment(world, ThreeBoxes());
        // The same path set to fail as in a real run. The dry run succeeds because it does not try
        // to open it.
        world.logs.files["/home/tech/.local/state/korvane/changes.jsonl"].opens = false;
        cli::ApplyOptions options = Options();
        options.dryRun = true;
        EXPECT_EQ(cli::RunApply(world.context, options, plan), cli::kExitOk);
        EXPECT_TRUE(world.logs.opened.empty());
    }
    {
        SCOPED_TRACE("a log that stops taking lines: told once, the changes go on");
        CommandWorld world;
        CFakeSegment segment(world, ThreeBoxes());
        // The log opens but takes no line, so the failure shows when a change has already been
        // sent. The second change still goes out, and the run ends with success because both
        // devices were verified.
        world.logs.files["/home/tech/.local/state/korvane/changes.jsonl"].takes = false;
        EXPECT_EQ(cli::RunApply(world.context, Options(),
                                plan + "0288ab000002,10.88.1.2/24,,10.88.1.254,,0\n"),
                  cli::kExitOk);
        const std::string err = world.Err();
        const std::string told =
            "korvanectl: change log: /home/tech/.local/state/korvane/"
            "changes.jsonl: No space left on device; the change of "
            "0288ab000001 is not recorded\n";
        EXPECT_THAT(err, HasSubstr(told));
        // Two changes went unrecorded, but the first and last find are at one place: the message
        // comes once, with the MAC of the first.
        EXPECT_EQ(err.find("change log"), err.rfind("change log")) << err;
        EXPECT_EQ(segment.requests.size(), 2u);
    }
}

TEST(ApplyCommandUnitTest, AChangeARelayRefusesIsToldOnceWithTheRelaysReason) {
    CommandWorld world;
    std::vector<FakeBox> boxes = ThreeBoxes();
    boxes[1] = {"027100000001", "10.71.0.11", "255.255.255.0", "0.0.0.0", ""};
    boxes[1].behind = kRelayA;
    boxes[2] = {"027100000002", "10.71.0.12", "255.255.255.0", "0.0.0.0", ""};
    boxes[2].behind = kRelayA;
    CFakeSegment segment(world, boxes, {{kRelayA}});
    // The relay goes on taking searches, so both devices behind it are found and their changes are
    // sent to it. ToRelay refuses them before Hear is called, which leaves the local change as the
    // one request that a segment heard.
    segment.relays[0].refusesChanges = true;
    EXPECT_EQ(cli::RunApply(world.context, ViaRelays(true, {"10.71.0.2"}),
                            std::string(kHeader) +
                                "0288ab000001,10.88.1.1,255.255.0.0,10.88.0.101,,0\n"
                                "027100000001,10.71.0.51/24,,,,0\n"
                                "027100000002,10.71.0.52/24,,,,0\n"),
              cli::kExitFailure);
    const std::string err = world.Err();
    const std::string refused =
        "korvanectl: relay 10.71.0.2:5002 refused the request: changes are not allowed from this "
        "address (--allow-changes)\n";
    ASSERT_THAT(err, HasSubstr(refused));
    EXPECT_EQ(err.find(refused), err.rfind(refused)) << "told once:\n" << err;
    // A refusal is an answer, so the relay must not be called silent as well.
    EXPECT_THAT(err, Not(HasSubstr("10.71.0.2:5002 did not answer")));
    const auto report = nlohmann::json::parse(world.Out());
    ASSERT_EQ(report.size(), 3u);
    EXPECT_EQ(report[0]["result"], "verified");
    for (const std::size_t r : {1u, 2u}) {
        EXPECT_EQ(report[r]["result"], "refused");
        EXPECT_EQ(report[r]["reason"], "by relay 10.71.0.2:5002: not in --allow-changes");
    }
    EXPECT_EQ(segment.requests.size(), 1u) << "only the local change reached a device";
}

TEST(ApplyCommandUnitTest, AChangeADeviceRefusesIsItsRowRefusedWithTheReasonAtOnce) {
    CommandWorld world;
    std::vector<FakeBox> boxes = ThreeBoxes();
    boxes[0].refuses = "is not in managers";
    boxes[1].refuses = "commissioning window closed";
    boxes[1].behind = kRelayA;
    CFakeSegment segment(world, boxes, {{kRelayA}});
    cli::ApplyOptions options = ViaRelays(true, {"10.71.0.2"});
    // Ten minutes, so that a run which went on waiting for the two devices that refused would show
    // it: the fake clock has to end below 30 s.
    options.wait = std::chrono::seconds(600);
    EXPECT_EQ(cli::RunApply(world.context, options,
                            std::string(kHeader) +
                                "0288ab000001,10.88.1.1,255.255.0.0,10.88.0.101,,0\n"
                                "0288ab000002,10.88.1.2,255.255.0.0,10.88.0.101,,0\n"
                                "0288ab000003,10.88.1.3,255.255.0.0,10.88.0.101,,0\n"),
              cli::kExitFailure);
    const auto report = nlohmann::json::parse(world.Out());
    ASSERT_EQ(report.size(), 3u);
    EXPECT_EQ(report[0]["result"], "refused");
    // Both boxes send the same address with their reason. It is put in front of this one, which
    // reads on from it, and left out of the next, which makes sense without it.
    EXPECT_EQ(report[0]["reason"], "by device: 10.70.0.1 is not in managers");
    EXPECT_EQ(report[1]["result"], "refused");
    EXPECT_EQ(report[1]["reason"], "by device: commissioning window closed");
    EXPECT_EQ(report[1]["via"], "10.71.0.2:5002");
    EXPECT_EQ(report[2]["result"], "verified");
    // Done when the one that took its change is verified, not after --wait.
    EXPECT_LT(world.sleeper.Now() - platform::ISleeper::TimePoint{}, std::chrono::seconds(30));
    EXPECT_EQ(segment.requests.size(), 3u) << "a refused change is not sent again";
}

TEST(ApplyCommandUnitTest, ARelaysOwnAddressIsRefused) {
    CommandWorld world;
    std::vector<FakeBox> boxes = ThreeBoxes();
    boxes[1] = {"027100000001", "10.71.0.11", "255.255.255.0", "0.0.0.0", ""};
    boxes[1].behind = kRelayA;
    CFakeSegment segment(world, boxes, {{kRelayA}});
    cli::ApplyOptions options = ViaRelays(false, {"10.71.0.2"});
    // The address would suit the device, as it lies in the same /24, and no box holds it. The
    // relay's own address has to be checked for itself, and a dry run must find it too.
    options.dryRun = true;
    EXPECT_EQ(cli::RunApply(world.context, options,
                            std::string(kHeader) + "027100000001,10.71.0.2/24,,,,0\n"),
              cli::kExitFailure);
    const std::string out = Unwrapped(world.Out());
    EXPECT_THAT(out, HasSubstr("line 2  027100000001  refused: 10.71.0.2 is the address of relay "
                               "10.71.0.2:5002\n"));
    EXPECT_TRUE(segment.requests.empty());
}

TEST(ApplyCommandUnitTest, ChangesThroughARelayKeepToItsRateAndSurviveANewCookie) {
    CommandWorld world;
    std::vector<FakeBox> boxes;
    std::string plan = kHeader;
    for (int i = 1; i <= 7; ++i) {
        const std::string n = std::to_string(i);
        boxes.push_back({"02710000000" + n, "10.71.0.1" + n, "255.255.255.0", "0.0.0.0", ""});
        boxes.back().behind = kRelayA;
        plan += "02710000000" + n + ",10.71.0.6" + n + "/24,,,,0\n";
    }
    CFakeSegment segment(world, boxes, {{kRelayA}});
    // Filled after Pass, so the difference between two neighbours is what was heard in the later
    // of the two passes.
    std::vector<std::size_t> requestsAtPass;
    world.sleeper.onSleep = [&](std::chrono::milliseconds) {
        // The relay's cookie slot ends as the changes go: each is answered with a new cookie
        // first, and must still arrive.
        if (requestsAtPass.size() == 3) segment.relays[0].cookie = {8, 8, 8, 8, 8, 8, 8, 8};
        segment.Pass();
        requestsAtPass.push_back(segment.requests.size());
    };
    EXPECT_EQ(cli::RunApply(world.context, ViaRelays(true, {"10.71.0.2"}, true), plan),
              cli::kExitOk)
        << world.Err();
    const auto report = nlohmann::json::parse(world.Out());
    for (const auto& row : report) EXPECT_EQ(row["result"], "verified") << row.dump();
    // A change that arrives with the old cookie is not in this count, as ToRelay answers it with
    // the new one and hands nothing on. Seven therefore means that none was lost to the new cookie
    // and none was applied twice.
    ASSERT_EQ(segment.requests.size(), 7u) << "each change once";
    // At most five changes a pass through the relay, the rest in the next.
    for (std::size_t p = 1; p < requestsAtPass.size(); ++p) {
        EXPECT_LE(requestsAtPass[p] - requestsAtPass[p - 1], 5u) << "pass " << p;
    }
    // A total of 5 has to turn up, as it does when a full batch goes first and the other two
    // follow: 0, 5, 7.
    EXPECT_NE(std::find(requestsAtPass.begin(), requestsAtPass.end(), 5u), requestsAtPass.end());
}

TEST(ApplyCommandUnitTest, FailuresOfThePlanAndOfTheNetworkAreTold) {
    {
        SCOPED_TRACE("a plan that is no plan: nothing opened, nothing sent");
        CommandWorld world;
        EXPECT_EQ(cli::RunApply(world.context, Options(), "hello\n"), cli::kExitFailure);
        EXPECT_THAT(world.Err(), HasSubstr("korvanectl: apply: plan.csv: line 1: no MAC column"));
        EXPECT_THAT(world.Err(), HasSubstr("nothing was sent\n"));
        EXPECT_TRUE(world.network.Sent().empty());
        EXPECT_TRUE(world.network.bindAttempts.empty());
    }
    {
        SCOPED_TRACE("a number no reader holds, in a key that apply ignores");
        CommandWorld world;
        EXPECT_EQ(cli::RunApply(world.context, Options(),
                                "[\n {\"mac\":\"0288ab000001\",\"ip\":\"10.88.1.1\",\"mask\":\"\","
                                "\"gateway\":\"\",\"dns\":\"\",\n  \"elapsed_ms\":1e999}]\n"),
                  cli::kExitFailure);
        EXPECT_EQ(world.Err(),
                  "korvanectl: apply: plan.csv: line 3: a number out of range: '1e999'; "
                  "nothing was sent\n");
        EXPECT_TRUE(world.network.Sent().empty());
        EXPECT_TRUE(world.network.bindAttempts.empty());
    }
    {
        SCOPED_TRACE("the search cannot be sent");
        CommandWorld world;
        world.network.refuseSends = true;
        // A plan with a header and no rows still gets as far as the search, and the failed send
        // ends the run.
        EXPECT_EQ(cli::RunApply(world.context, Options(), std::string(kHeader)), cli::kExitFailure);
        EXPECT_EQ(world.Err(), "korvanectl: search request not sent: Network is unreachable\n");
    }
    {
        SCOPED_TRACE("a SetAddress that cannot be sent is reported, not retried");
        CommandWorld world;
        CFakeSegment segment(world, ThreeBoxes());
        // The search has to go out first, or there would be no device to change. Sends are refused
        // from the end of the first pass on, so the failure falls on the SetAddress.
        world.sleeper.onSleep = [&](std::chrono::milliseconds) {
            segment.Pass();
            std::lock_guard lock(world.network.mutex);
            world.network.refuseSends = true;
        };
        EXPECT_EQ(cli::RunApply(
                      world.context, Options(true),
                      std::string(kHeader) + "0288ab000001,10.88.1.1,255.255.0.0,10.88.0.101,,0\n"),
                  cli::kExitFailure);
        const auto report = nlohmann::json::parse(world.Out());
        // Set apart from "no-notice": the change did not leave, so the device cannot have taken
        // it.
        EXPECT_EQ(report[0]["result"], "not-sent");
        EXPECT_THAT(world.Err(),
                    HasSubstr("korvanectl: SetAddress not sent: Network is unreachable\n"));
    }
}

}  // namespace
}  // namespace korvane::test
