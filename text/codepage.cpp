/* The codepage converter and the program's two text rules.
 *
 * A converter lives for one copy or one paste.  The conversion object is
 * made for the codepage's UCS name with the modifiers "@map=cdra,path=no":
 * IBM's own tables, and the codepage's own reading of 0x5C and 0x7E.
 *
 * Two rules adjust the text on the way.  On codepage 850 the program
 * exchanges U+0131 (dotless i) as U+FFFD, in both directions.  Every byte
 * 0x1A in text converted into the codepage becomes "?", whether the
 * conversion wrote it as its substitution byte for a character the
 * codepage lacks or as the image of a real character.
 */

#include "codepage.h"

#include <stdlib.h>
#include <string.h>

#define CP_MULTILINGUAL 850
#define UCS_DOTLESS_I 0x0131
#define UCS_REPLACEMENT 0xFFFD
#define CP_SUBSTITUTE 0x1A

/* The buffer UniMapCpToUcsCp writes the UCS codepage name into, in code
 * units, and the size of the whole name buffer. */
#define UCS_NAME_UNITS 12
#define UCS_NAME_BUFFER 64

/* "@map=cdra,path=no" */
static const UniChar ucsModifiers[] = {'@', 'm', 'a', 'p', '=', 'c', 'd', 'r', 'a', ',',
                                       'p', 'a', 't', 'h', '=', 'n', 'o', 0};

int OpenCodepageConverter(ULONG codepage, CodepageConverter* converter)
{
    UniChar ucsName[UCS_NAME_BUFFER];
    UconvObject uconv;
    int rc;

    memset(ucsName, 0, sizeof(ucsName));
    UniMapCpToUcsCp(codepage, ucsName, UCS_NAME_UNITS);
    UniStrcat(ucsName, ucsModifiers);

    rc = UniCreateUconvObject(ucsName, &uconv);
    if (rc != ULS_SUCCESS)
        return rc;

    converter->object = uconv;
    converter->codepage = codepage;
    return ULS_SUCCESS;
}

int ConvertToUcs(const CodepageConverter* converter, const char* text, ULONG units, UniChar** ucs)
{
    UniChar* pucs;
    int rc;

    pucs = (UniChar*)calloc(units, sizeof(UniChar));
    *ucs = pucs;
    if (pucs == NULL)
        return ULS_NOMEMORY;

    rc = UniStrToUcs(converter->object, pucs, (char*)text, units);
    if (rc != ULS_SUCCESS)
        return rc;

    if (converter->codepage == CP_MULTILINGUAL)
        ReplaceDotlessI(pucs);
    return ULS_SUCCESS;
}

int ConvertFromUcs(const CodepageConverter* converter, UniChar* ucs, char** text)
{
    size_t n;
    ULONG ulSize;
    char* psz;
    int rc;

    *text = NULL;
    if (converter->codepage == CP_MULTILINGUAL)
        ReplaceDotlessI(ucs);

    n = UniStrlen(ucs);
    /* A text too long for a 32-bit buffer size cannot be converted. */
    if (n > (0xFFFFFFFFu - 1) / 4)
        return ULS_NOMEMORY;
    ulSize = (ULONG)(4 * n + 1);

    psz = (char*)malloc(ulSize);
    *text = psz;
    if (psz == NULL)
        return ULS_NOMEMORY;

    rc = UniStrFromUcs(converter->object, psz, ucs, ulSize);
    if (rc != ULS_SUCCESS)
        return rc;

    ReplaceSubstitutionBytes(psz);
    return ULS_SUCCESS;
}

void CloseCodepageConverter(CodepageConverter* converter)
{
    UniFreeUconvObject(converter->object);
}

/* Each search resumes behind the unit just replaced, so the text is read
 * once however many it holds. */
void ReplaceDotlessI(UniChar* ucs)
{
    UniChar* puc;

    puc = UniStrchr(ucs, UCS_DOTLESS_I);
    while (puc != NULL) {
        *puc = UCS_REPLACEMENT;
        puc = UniStrchr(puc + 1, UCS_DOTLESS_I);
    }
}

void ReplaceSubstitutionBytes(char* text)
{
    char* pch;

    pch = strchr(text, CP_SUBSTITUTE);
    while (pch != NULL) {
        *pch = '?';
        pch = strchr(pch + 1, CP_SUBSTITUTE);
    }
}
