// Storage helpers of the XML system-file writers: the storage figures of
// the status and directory files, and whole-file stores in the flash file
// system and on the card.
#ifndef SYSTEM_SYSTEMFILESTORE_H
#define SYSTEM_SYSTEMFILESTORE_H

#include "common/cpu/mon_calls.h"

// Flash size reported while no card is in use, and the fixed "vmem".
enum : unsigned long { R7_FLASH_MEM = 13631487UL, R7_VOLATILE_MEM = 3892508UL };

// Card ready and its free-space query succeeded: its size in bytes and the
// free bytes (0 on a card that takes no new data); the control protocol's
// figures become free bytes and 0 dead.
bool r7_card_figures(unsigned long* size, unsigned long* freeBytes);
// No card: refreshes the control protocol's figures from the monitor when
// its flash file system changed.
void r7_refresh_flash_figures();
// One monitor file creation; 1 when the monitor accepted it.
int r7_flash_store(const char* name, const char* data, unsigned long length, const char* flags);
// A system file the next start reads as given: stored in flash, then
// written whole on the card (ready), the card's copy staying as it was
// where the new one cannot be written.  The flash copy is marked as newer
// than the card's while its card copy could not be written: for a
// `setting` (one made from outside), and for the firmware's own
// bookkeeping where the card refused it and holds an older copy; a mark it
// holds stays for any write until the card copy is written.  1 when flash holds
// it and the next start takes it (the card holds it too, or flash is
// marked); 0 when the flash store failed.
int r7_system_file_store(const char* name, const char* data, unsigned long length, bool setting);
// True when flash holds `name` marked as newer than its card copy.
bool r7_flash_newer_than_card(const char* name);
// The card copy was written from the marked flash copy: the mark goes (the
// flash copy stored again, with its time).  True when it went.
bool r7_flash_card_caught_up(const char* name);
// Names a card file or folder the firmware cannot write, on the console,
// once per start for each name.
void r7_card_say_unwritable(const char* name);
// True when the text is one well-formed XML document.
bool r7_xml_whole(const char* text, unsigned long length);
// True when the flash file system, or the card (ready), holds `name` as one
// well-formed XML document.
bool r7_flash_xml_whole(const char* name);
bool r7_card_xml_whole(const char* name);

#endif
