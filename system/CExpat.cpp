/*
 * Turns expat's C callbacks into virtual methods. Each static callback gets the object back from
 * the user data pointer and forwards its arguments to the method of the same purpose. The methods
 * here do nothing, so a derived class overrides just the events it needs.
 */
#include "system/CExpat.h"

// Without createParser, or when expat cannot create one, m_Parser stays null, and users of the
// parser must test for that.
CExpat::CExpat(bool createParser) : m_Parser(nullptr)
{
    if (createParser) {
        m_Parser = XML_ParserCreate(nullptr);
        if (m_Parser)
            InstallHandlers();
    }
}

CExpat::~CExpat()
{
    if (m_Parser)
        XML_ParserFree(m_Parser);
}

void CExpat::InstallHandlers()
{
    // The static callbacks cast this pointer back to CExpat, so it must be set as that type and
    // before any parsing.
    XML_SetUserData(m_Parser, this);
    XML_SetElementHandler(m_Parser, startElementCallback, endElementCallback);
    XML_SetCharacterDataHandler(m_Parser, charDataCallback);
    XML_SetProcessingInstructionHandler(m_Parser, processingInstructionCallback);
    // Setting this handler also stops expat from expanding internal entities in text; their
    // references go to defaultHandler instead.
    XML_SetDefaultHandler(m_Parser, defaultHandlerCallback);
    XML_SetUnparsedEntityDeclHandler(m_Parser, unParsedEntityDeclCallback);
    XML_SetNotationDeclHandler(m_Parser, notationDeclCallback);
    XML_SetNotStandaloneHandler(m_Parser, notStandaloneHandlerCallback);
    // expat calls these only for a parser created with namespace support, which XML_ParserCreate
    // does not give.
    XML_SetNamespaceDeclHandler(m_Parser, startNamespaceCallback, endNamespaceCallback);
}

void CExpat::XML_Reset()
{
    if (!m_Parser)
        return;
    // The reset makes the parser ready for another document but drops its handlers and user data,
    // so they must be installed again or no event would arrive.
    XML_ParserReset(m_Parser, nullptr);
    InstallHandlers();
}

void CExpat::startElement(const char*, const char**) {}
void CExpat::endElement(const char*) {}
// The text has no terminator and may arrive in several pieces, so an override must go by the
// length and join them.
void CExpat::charData(const char*, int) {}
void CExpat::processingInstruction(const char*, const char*) {}
void CExpat::defaultHandler(const char*, int) {}
// Returning 0 makes expat stop with an error on a document that has an external subset or
// parameter entity reference and is not declared standalone; an override returns nonzero to go on.
int CExpat::notStandaloneHandler() { return 0; }
void CExpat::unparsedEntityDecl(const char*, const char*, const char*, const char*, const char*) {}
void CExpat::notationDecl(const char*, const char*, const char*, const char*) {}
void CExpat::startNamespace(const char*, const char*) {}
void CExpat::endNamespace(const char*) {}

void CExpat::startElementCallback(void* userData, const XML_Char* name, const XML_Char** atts)
{
    static_cast<CExpat*>(userData)->startElement(name, atts);
}

void CExpat::endElementCallback(void* userData, const XML_Char* name)
{
    static_cast<CExpat*>(userData)->endElement(name);
}

void CExpat::charDataCallback(void* userData, const XML_Char* s, int len)
{
    static_cast<CExpat*>(userData)->charData(s, len);
}

void CExpat::processingInstructionCallback(void* userData, const XML_Char* target, const XML_Char* data)
{
    static_cast<CExpat*>(userData)->processingInstruction(target, data);
}

void CExpat::defaultHandlerCallback(void* userData, const XML_Char* s, int len)
{
    static_cast<CExpat*>(userData)->defaultHandler(s, len);
}

void CExpat::unParsedEntityDeclCallback(void* userData, const XML_Char* entityName, const XML_Char* base,
                                        const XML_Char* systemId, const XML_Char* publicId,
                                        const XML_Char* notationName)
{
    static_cast<CExpat*>(userData)->unparsedEntityDecl(entityName, base, systemId, publicId, notationName);
}

void CExpat::notationDeclCallback(void* userData, const XML_Char* notationName, const XML_Char* base,
                                  const XML_Char* systemId, const XML_Char* publicId)
{
    static_cast<CExpat*>(userData)->notationDecl(notationName, base, systemId, publicId);
}

int CExpat::notStandaloneHandlerCallback(void* userData)
{
    return static_cast<CExpat*>(userData)->notStandaloneHandler();
}

void CExpat::startNamespaceCallback(void* userData, const XML_Char* prefix, const XML_Char* uri)
{
    static_cast<CExpat*>(userData)->startNamespace(prefix, uri);
}

void CExpat::endNamespaceCallback(void* userData, const XML_Char* prefix)
{
    static_cast<CExpat*>(userData)->endNamespace(prefix);
}
