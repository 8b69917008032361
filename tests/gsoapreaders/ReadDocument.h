// Reads one document from text the way the schedule engine does: a fresh
// context completed by ktwb_finish_init, the text behind a string stream
// (or, asked for, read in place from a text source as the engine reads it,
// optionally with a piece put in before byte `at`, as the engine puts in a
// schedule's default namespace),
// strict reading (plus UTF-8 text for zones documents), the root's default
// and get members, then the end of receiving.  The destructor releases the
// context's objects, the context and the root.
#ifndef TESTS_GSOAPREADERS_READDOCUMENT_H
#define TESTS_GSOAPREADERS_READDOCUMENT_H

#include "gsoapgenerated/readers/soapReaderSupport.h"

#include <memory>
#include <sstream>
#include <string>

#define XSI_NS "http://www.w3.org/2001/XMLSchema-instance"
#define NS2_DECL "xmlns:ns2=\"" SOAP_CS_NS_SCHEDULE "\" xmlns:xsi=\"" XSI_NS "\""
#define NS3_DECL "xmlns:ns3=\"" SOAP_CS_NS_ZONES "\" xmlns:ns2=\"" SOAP_CS_NS_SCHEDULE "\" xmlns:xsi=\"" XSI_NS "\""
#define NS4_DECL "xmlns:ns4=\"" SOAP_CS_NS_ALERTSCHEDULE "\" xmlns:xsi=\"" XSI_NS "\""

enum class ReadFrom
{
    kStream,
    kText
};

template <class T>
class ReadDocument
{
public:
    ReadDocument(const std::string& text, const char* tag, const char* type, soap_mode mode,
                 ReadFrom from = ReadFrom::kStream, size_t at = 0, const std::string& piece = std::string())
        : m_stream(text), m_text(text), m_piece(piece)
    {
        if (piece.empty())
            m_source.reset(new soap_cs_text_source(m_text.data(), m_text.size()));
        else
            m_source.reset(
                new soap_cs_text_source(m_text.data(), m_text.size(), at, m_piece.data(), m_piece.size()));
        m_ctx = soap_cs_new();
        m_root = new T();
        ktwb_finish_init(m_ctx);
        m_ctx->imode |= mode;
        if (from == ReadFrom::kText)
            soap_cs_read_text(m_ctx, *m_source);
        else
            m_ctx->is = &m_stream;
        m_status = soap_cs_begin_recv(m_ctx);
        if (m_status == SOAP_OK)
        {
            m_root->soap_cs_default(m_ctx);
            m_root->soap_cs_get(m_ctx, tag, type);
            if (m_ctx->error == SOAP_OK)
                soap_cs_end_recv(m_ctx);
            m_status = m_ctx->error;
        }
    }
    ~ReadDocument()
    {
        soap_cs_delete(m_ctx, nullptr);
        soap_cs_end(m_ctx);
        soap_cs_free(m_ctx);
        delete m_root;
    }
    ReadDocument(const ReadDocument&) = delete;
    ReadDocument& operator=(const ReadDocument&) = delete;

    int Status() const { return m_status; }
    T* Root() const { return m_root; }
    soap_cs* Context() const { return m_ctx; }

private:
    std::istringstream m_stream;
    const std::string m_text;
    const std::string m_piece;
    std::unique_ptr<soap_cs_text_source> m_source;
    soap_cs* m_ctx;
    T* m_root;
    int m_status;
};

struct ReadSchedule : ReadDocument<ns2__ScheduleType>
{
    explicit ReadSchedule(const std::string& text, ReadFrom from = ReadFrom::kStream, size_t at = 0,
                          const std::string& piece = std::string())
        : ReadDocument(text, "ns2:Schedule", "ns2:ScheduleType", SOAP_XML_STRICT, from, at, piece)
    {
    }
};

// The same read without strict reading.
struct ReadScheduleLax : ReadDocument<ns2__ScheduleType>
{
    explicit ReadScheduleLax(const std::string& text, ReadFrom from = ReadFrom::kStream, size_t at = 0,
                             const std::string& piece = std::string())
        : ReadDocument(text, "ns2:Schedule", "ns2:ScheduleType", 0, from, at, piece)
    {
    }
};

struct ReadZones : ReadDocument<ns3__ZonesType>
{
    explicit ReadZones(const std::string& text, ReadFrom from = ReadFrom::kStream, size_t at = 0,
                       const std::string& piece = std::string())
        : ReadDocument(text, "ns3:Zones", "ns3:ns3__ZonesType", SOAP_XML_STRICT | SOAP_C_UTFSTRING, from, at,
                       piece)
    {
    }
};

struct ReadAlerts : ReadDocument<ns4__GetAlertsResponseType>
{
    explicit ReadAlerts(const std::string& text, ReadFrom from = ReadFrom::kStream, size_t at = 0,
                        const std::string& piece = std::string())
        : ReadDocument(text, "ns4:GetAlertsResponse", "ns4:GetAlertsResponseType", SOAP_XML_STRICT, from, at,
                       piece)
    {
    }
};

// A schedule document with the given root attributes and content.
inline std::string Schedule(const std::string& body, const std::string& attrs = "")
{
    return std::string("<ns2:Schedule " NS2_DECL " ") + attrs + ">" + body + "</ns2:Schedule>";
}

// A schedule whose one top-level time span holds the given content.
inline std::string InSpan(const std::string& body)
{
    return Schedule("<ns2:TimeSpan>" + body + "</ns2:TimeSpan>");
}

#endif
