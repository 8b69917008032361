// Object face of the expat parser: derived readers override the handlers
// they need and call expat's parse function on m_Parser themselves.
#ifndef SYSTEM_CEXPAT_H
#define SYSTEM_CEXPAT_H

#include <expat.h>

// Pairs expat's C callbacks with virtual methods: expat reports an event to a static function
// through a void pointer, and a virtual method of like name is there for a derived class to
// override. Expat calls its handlers from inside the parse call, so they run on the thread that
// parses.
class CExpat {
public:
    explicit CExpat(bool createParser = true);
    virtual ~CExpat();

    // Expat lays attributes out as name, value, name, value, closed by a null pointer.
    virtual void startElement(const char* name, const char** attributes);
    virtual void endElement(const char* name);
    // Expat's text has no terminating zero, so length is the only bound, and one run of text may
    // arrive in several calls.
    virtual void charData(const char* text, int length);
    virtual void processingInstruction(const char* target, const char* data);
    virtual void defaultHandler(const char* text, int length);
    // Expat takes 0 from this handler as an order to stop the parse with an error, and nonzero as
    // leave to go on.
    virtual int notStandaloneHandler();
    virtual void unparsedEntityDecl(const char* entityName, const char* base, const char* systemId,
                                    const char* publicId, const char* notationName);
    virtual void notationDecl(const char* notationName, const char* base, const char* systemId,
                              const char* publicId);
    virtual void startNamespace(const char* prefix, const char* uri);
    virtual void endNamespace(const char* prefix);

    // Makes the parser ready for a new document (handlers installed again).
    void XML_Reset();

    static void startElementCallback(void* userData, const XML_Char* name, const XML_Char** atts);
    static void endElementCallback(void* userData, const XML_Char* name);
    static void charDataCallback(void* userData, const XML_Char* s, int len);
    static void processingInstructionCallback(void* userData, const XML_Char* target, const XML_Char* data);
    static void defaultHandlerCallback(void* userData, const XML_Char* s, int len);
    static void unParsedEntityDeclCallback(void* userData, const XML_Char* entityName, const XML_Char* base,
                                           const XML_Char* systemId, const XML_Char* publicId,
                                           const XML_Char* notationName);
    static void notationDeclCallback(void* userData, const XML_Char* notationName, const XML_Char* base,
                                     const XML_Char* systemId, const XML_Char* publicId);
    static int notStandaloneHandlerCallback(void* userData);
    static void startNamespaceCallback(void* userData, const XML_Char* prefix, const XML_Char* uri);
    static void endNamespaceCallback(void* userData, const XML_Char* prefix);

protected:
    XML_Parser m_Parser;

private:
    void InstallHandlers();
    // A copy would hold the same parser handle as its source.
    CExpat(const CExpat&) = delete;
    CExpat& operator=(const CExpat&) = delete;
};

#endif
