// The content player against a scripted content service, for the tests and
// fuzz targets of its downloads and schedule fetch: a media service that
// serves files in chunks with their digests, and a kernel run with a card,
// the service listening and the player set up against it (no session).
#ifndef TESTS_SERVICES_CONTENTPLAYERENV_H
#define TESTS_SERVICES_CONTENTPLAYERENV_H

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "tests/services/ContentPeer.h"

class CZ9PlayerAppLayer;

// Sectors of a card with room for 70 MiB beyond the files of the tests.
const unsigned long kRoomyCard = 160000;

CZ9PlayerAppLayer& Player();
// Base64 MD5 of the bytes, as the service sends digests.
std::string Md5Text(const std::string& data);
// Attribute value of a request body ("" when absent).
std::string Attribute(const std::string& body, const std::string& name);

// Media by identifier, served in chunks with their digests; the schedule
// for GetSchedule; every CONFIRM kept.
struct MediaService {
    std::map<int, std::string> media;
    size_t chunk = 1000;
    int chunksLeft = -1;   // chunks still served before empty answers (-1: all)
    bool badDigest = false;
    std::string schedule;  // the GetSchedule answer's body
    std::string scheduleHeaders;
    std::vector<std::string> offsets;   // "mid:rb" of every chunk request
    std::vector<std::string> confirms;  // "kind:id"
    std::vector<std::string> polls;     // GetSchedule bodies

    std::string Answer(const std::string& request);
};

// The player, its notifications, the hash cache and the schedule manager as
// constructed; a fresh board.
void ResetContentPlayer();
// Runs body in a kernel with a card of `sectors`, the peer listening, the
// player initialised against it and the thread in "\ORVANTIS".
void RunContentPlayer(ContentPeer& peer, const std::function<void()>& body, unsigned long sectors = kRoomyCard);
// Makes "\ORVANTIS" the calling thread's folder (created when missing).
void EnterContentFolder();
// Ends what ResetContentPlayer and RunContentPlayer set up.
void EndContentPlayer();

#endif
