// Host side of the board's Ethernet: the MAC, its memory-access layer, the
// PHY on the management bus (address 1) and the cable with what is at its
// other end.
//
// Model
// - The firmware's driver sees registers and descriptors (board_enet.h).  A
//   frame handed to the MAC leaves after its time on the wire at the link
//   speed (10 or 100 Mb/s by mode register 1); a frame on the wire lands in
//   the next empty receive descriptor at once (none: it is lost and counted).
// - The PHY auto-negotiates against the link partner's abilities; with the
//   cable out the link is down and negotiation never completes.
// - Link hosts, named in the board description, answer ARP requests for
//   their address and announce themselves (gratuitous ARP) at link-up:
//     enet_hosts = 192.168.1.1 02:00:00:00:00:01, 192.168.1.7 02:00:00:00:00:07
// - Every frame sent or received is appended to the capture file (libpcap
//   format, Ethernet), when one is set.
// - Board description keys: enet_phy (1; 0: no PHY answers), enet_mac_stuck
//   (0; 1: the MAC never leaves soft reset), enet_partner (link partner's
//   abilities as PHY register 5, 0x01E1), enet_remote_fault (0), enet_cable
//   (1), enet_hosts.
//
// Threads: every call from the test's driver between runs or from kernel
// context; enet_inject and enet_set_cable also from other host threads (they
// take effect in interrupt context).
#ifndef R7_PLATFORM_ENET_HOST_H
#define R7_PLATFORM_ENET_HOST_H

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

// Capture file ("" stops capturing); written as frames pass.
void enet_set_capture(const std::string& path);
// A frame arriving on the wire (destination first, no frame check sequence).
void enet_inject(const uint8_t* frame, size_t length);
// The cable in (1) or out (0).  Plugging it in makes the link hosts announce.
void enet_set_cable(int plugged);
// Frames the MAC sent, in order (kept until enet_clear_sent; the latest 256
// at least, at most 512).
const std::vector<std::vector<uint8_t>>& enet_sent();
void enet_clear_sent();
// Frames that found no empty receive descriptor or were refused by the
// address filter.
unsigned enet_dropped();
// Called for every frame the MAC sends (kernel or interrupt context), after the
// link hosts have seen it; null removes it.
void enet_set_listener(void (*listener)(void* ctx, const uint8_t* frame, size_t length), void* ctx);
// Register views for tests.
uint32_t enet_mr0();
uint32_t enet_mr1();
uint32_t enet_rmr();
uint16_t enet_phy_register(unsigned reg);
uint32_t enet_chip_control();
// The MAL reports an error (MAL_ESR value, with valid bit) as the hardware would.
void enet_raise_mal_error(uint32_t esr);
// A descriptor error on the transmit (0) or receive (1) channel 0.
void enet_raise_descriptor_error(int receive);

namespace r7board {
void enet_reset(bool powerOn);
void enet_map();
}

#endif
