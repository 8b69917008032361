#include "system/CLogParse.h"

#include <atomic>
#include <cstdlib>
#include <cstring>

#include <expat.h>

#include "system/LogFileText.h"

namespace {

// The XML reader's memory while a log is judged: blocks of the heap that
// together never pass kParseHeap, so that a log of any size and content is
// judged in a bounded part of the heap (a token larger than that leaves
// the log unjudged).
const size_t kParseHeap = 1024 * 1024;
std::atomic<size_t> s_nParseHeld(0);

struct BlockHead {
    size_t size;
    size_t pad;  // keeps what follows aligned as malloc's blocks are
};

bool TakeParseHeap(size_t size)
{
    size_t held = s_nParseHeld.load();
    do {
        if (size > kParseHeap || held > kParseHeap - size)
            return false;
    } while (!s_nParseHeld.compare_exchange_weak(held, held + size));
    return true;
}

void* ParseMalloc(size_t size)
{
    if (!TakeParseHeap(size))
        return nullptr;
    BlockHead* head = static_cast<BlockHead*>(malloc(sizeof(BlockHead) + size));
    if (head == nullptr) {
        s_nParseHeld -= size;
        return nullptr;
    }
    head->size = size;
    return head + 1;
}

void ParseFree(void* p)
{
    if (p == nullptr)
        return;
    BlockHead* head = static_cast<BlockHead*>(p) - 1;
    s_nParseHeld -= head->size;
    free(head);
}

void* ParseRealloc(void* p, size_t size)
{
    if (p == nullptr)
        return ParseMalloc(size);
    BlockHead* head = static_cast<BlockHead*>(p) - 1;
    const size_t old = head->size;
    if (size > old && !TakeParseHeap(size - old))
        return nullptr;
    BlockHead* moved = static_cast<BlockHead*>(realloc(head, sizeof(BlockHead) + size));
    if (moved == nullptr) {
        if (size > old)
            s_nParseHeld -= size - old;
        return nullptr;
    }
    if (size < old)
        s_nParseHeld -= old - size;
    moved->size = size;
    return moved + 1;
}

void XMLCALL OnRootStart(void* data, const XML_Char* name, const XML_Char**)
{
    CLogParse* parse = static_cast<CLogParse*>(data);
    parse->Root(name);
}

} // namespace

CLogParse::CLogParse() : m_Parser(nullptr), m_bSeen(false), m_bLog(false), m_nState(1)
{
    static const XML_Memory_Handling_Suite suite = {ParseMalloc, ParseRealloc, ParseFree};
    m_Parser = XML_ParserCreate_MM(nullptr, &suite, nullptr);
    if (m_Parser == nullptr) {
        m_nState = -1;
        return;
    }
    XML_SetUserData(m_Parser, this);
    XML_SetStartElementHandler(m_Parser, OnRootStart);
}

CLogParse::~CLogParse()
{
    if (m_Parser)
        XML_ParserFree(m_Parser);
}

void CLogParse::Root(const char* name)
{
    if (!m_bSeen) {
        m_bSeen = true;
        m_bLog = strcmp(name, "LOG") == 0;
    }
}

bool CLogParse::Parse(const char* text, size_t length, bool last)
{
    // In slices: the reader copies what a slice leaves unfinished together
    // with the next one.
    const size_t kSlice = 64 * 1024;
    do {
        const size_t n = length < kSlice ? length : kSlice;
        const bool final = last && n == length;
        if (XML_Parse(m_Parser, text, static_cast<int>(n), final) != XML_STATUS_OK) {
            m_nState = XML_GetErrorCode(m_Parser) == XML_ERROR_NO_MEMORY ? -1 : 0;
            return false;
        }
        text += n;
        length -= n;
    } while (length > 0);
    return true;
}

bool CLogParse::Feed(const char* text, size_t length)
{
    if (m_nState != 1 || text == nullptr)
        return m_nState == 1;
    return length == 0 || Parse(text, length, false);
}

int CLogParse::End(const char* tail, size_t tailLength)
{
    if (m_nState == 1 && Parse("", 0, true))
        m_nState = m_bLog && tail != nullptr && r7_log_end_tag(tail, tailLength) < tailLength ? 1 : 0;
    return m_nState;
}
