// Document information, the XMP packet and the sRGB output intent.
#include <podofo/podofo.h>

#include "icc_profile.h"
#include "metadata_text.h"
#include "pdfa_doc.h"

using namespace PoDoFo;

namespace {

// Indexed by setInfo's infoType 0..5, so this order fixes which infoType sets which Info key.
const char* const kInfoKeys[6] = {"Keywords", "Producer", "Creator", "Subject", "Author", "Title"};

// An Info entry as UTF-8, empty when it is absent or not a string.
std::string InfoText(PdfDocument& pdf, const char* key) {
  // GetIndirectKey follows a reference, so a value stored as an indirect object is read too.
  const PdfObject* value = pdf.GetInfo()->GetObject()->GetIndirectKey(PdfName(key));
  if (!value || !value->IsString()) return std::string();
  return value->GetString().GetStringUtf8();
}

}  // namespace

int PdfaDoc::setInfo(int infoType, const char* text) {
  // An infoType outside 0..5 is ignored and still reports Success.
  if (infoType < 0 || infoType > 5) return FolioErrorCode::Success;
  const std::string clean = folio::CleanInfoText(text);
  // Plain text stays a byte string; anything beyond ASCII becomes a UTF-16BE
  // text string, so that readers see the same text as in the XMP packet.
  const PdfString value =
      folio::IsAscii(clean) ? PdfString(clean) : PdfString(reinterpret_cast<const pdf_utf8*>(clean.c_str()));
  // AddKey replaces an earlier value under the same key, so the last call for a key wins.
  pdf_->GetInfo()->GetObject()->GetDictionary().AddKey(PdfName(kInfoKeys[infoType]), value);
  return FolioErrorCode::Success;
}

void PdfaDoc::writeOutputIntent() {
  // A repeated save finds the profile of the first one.
  for (const PdfObject* object : objects()) {
    if (!object->IsDictionary()) continue;
    const PdfObject* type = object->GetDictionary().GetKey(PdfName::KeyType);
    // Any dictionary typed ICCProfile ends the call and leaves the catalog's OutputIntents as they
    // stand.
    if (type && type->IsName() && type->GetName() == PdfName("ICCProfile")) return;
  }
  PdfObject* profile = objects().CreateObject("ICCProfile");
  // N 3 declares three colour components, matching the RGB profile.
  profile->GetDictionary().AddKey(PdfName("N"), static_cast<pdf_int64>(3));
  profile->GetStream()->Set(reinterpret_cast<const char*>(folio::kSrgbProfile),
                            static_cast<pdf_long>(folio::kSrgbProfileSize));

  PdfDictionary intent;
  intent.AddKey(PdfName::KeyType, PdfName("OutputIntent"));
  // The same GTS_PDFA1 subtype is written whether pdfaid:part below is 1 or 2.
  intent.AddKey(PdfName("S"), PdfName("GTS_PDFA1"));
  intent.AddKey(PdfName("OutputCondition"), PdfString(""));
  intent.AddKey(PdfName("OutputConditionIdentifier"), PdfString("Custom"));
  intent.AddKey(PdfName("RegistryName"), PdfString("http://www.color.org"));
  intent.AddKey(PdfName("Info"), PdfString("sRGB IEC61966-2.0"));
  intent.AddKey(PdfName("DestOutputProfile"), profile->Reference());
  PdfArray intents;
  intents.push_back(intent);
  // AddKey replaces any OutputIntents array already in the catalog.
  catalog()->GetDictionary().AddKey(PdfName("OutputIntents"), intents);
}

void PdfaDoc::writeMetadata() {
  PdfObject* metadata = catalog()->GetIndirectKey(PdfName("Metadata"));
  if (metadata && metadata->HasStream()) {
    // A repeated save keeps the identifiers of the first one.
    char* data = nullptr;
    pdf_long length = 0;
    // GetFilteredCopy decodes the stream into a buffer that podofo_free must release. A null
    // buffer gives an empty packet, from which no ids are found.
    metadata->GetStream()->GetFilteredCopy(&data, &length);
    const std::string packet(data ? data : "", data ? static_cast<std::size_t>(length) : 0);
    podofo_free(data);
    // Ids already held in the members win over the packet's; the packet's ids are used only while
    // the members are still empty.
    if (documentId_.empty())
      documentId_ = folio::TextBetween(packet, "<xmpMM:DocumentID>uuid:", "</xmpMM:DocumentID>");
    if (instanceId_.empty())
      instanceId_ = folio::TextBetween(packet, "<stEvt:instanceID>uuid:", "</stEvt:instanceID>");
  } else {
    // A new stream of Type Metadata and Subtype XML, linked from the catalog's Metadata key.
    metadata = objects().CreateObject("Metadata");
    metadata->GetDictionary().AddKey(PdfName::KeySubtype, PdfName("XML"));
    catalog()->GetDictionary().AddKey(PdfName("Metadata"), metadata->Reference());
  }
  // When neither the members nor an old packet held an id, a fresh UUID is made; later saves of
  // this document reuse it.
  if (documentId_.empty()) documentId_ = folio::NewUuidText();
  if (instanceId_.empty()) instanceId_ = folio::NewUuidText();

  using folio::XmlEscape;
  // Info values are XML-escaped because they are spliced into element text.
  const std::string title = XmlEscape(InfoText(*pdf_, "Title"));
  const std::string author = XmlEscape(InfoText(*pdf_, "Author"));
  const std::string subject = XmlEscape(InfoText(*pdf_, "Subject"));
  const std::string keywords = XmlEscape(InfoText(*pdf_, "Keywords"));
  std::string creatorTool = XmlEscape(InfoText(*pdf_, "Creator"));
  // Creator and Producer fall back to "Folio" because CreatorTool, Producer and softwareAgent are
  // always written.
  if (creatorTool.empty()) creatorTool = "Folio";
  std::string producer = XmlEscape(InfoText(*pdf_, "Producer"));
  if (producer.empty()) producer = "Folio";
  // One date, derived from the Info CreationDate, fills CreateDate, ModifyDate and the history's
  // when.
  const std::string date = folio::XmpDateFromPdfDate(InfoText(*pdf_, "CreationDate"));

  std::string x;
  x += "<?xpacket begin=\"\" id=\"W5M0MpCehiHzreSzNTczkc9d\"?>\n";
  x += "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\">\n";
  x += "<rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">\n";
  x += "<rdf:Description rdf:about=\"\" xmlns:dc=\"http://purl.org/dc/elements/1.1/\">\n";
  x += "<dc:format>application/pdf</dc:format>\n";
  // An empty Title, Author, Subject or Keywords value leaves its element out entirely.
  if (!title.empty())
    x += "<dc:title><rdf:Alt><rdf:li xml:lang=\"x-default\">" + title + "</rdf:li></rdf:Alt></dc:title>\n";
  if (!author.empty()) x += "<dc:creator><rdf:Seq><rdf:li>" + author + "</rdf:li></rdf:Seq></dc:creator>\n";
  if (!subject.empty())
    x += "<dc:description><rdf:Alt><rdf:li xml:lang=\"x-default\">" + subject +
         "</rdf:li></rdf:Alt></dc:description>\n";
  if (!keywords.empty())
    x += "<dc:subject><rdf:Bag><rdf:li>" + keywords + "</rdf:li></rdf:Bag></dc:subject>\n";
  x += "</rdf:Description>\n";
  x += "<rdf:Description rdf:about=\"\" xmlns:xmp=\"http://ns.adobe.com/xap/1.0/\">\n";
  x += "<xmp:CreateDate>" + date + "</xmp:CreateDate>\n";
  x += "<xmp:ModifyDate>" + date + "</xmp:ModifyDate>\n";
  x += "<xmp:CreatorTool>" + creatorTool + "</xmp:CreatorTool>\n";
  x += "</rdf:Description>\n";
  x += "<rdf:Description rdf:about=\"\" xmlns:pdf=\"http://ns.adobe.com/pdf/1.3/\">\n";
  x += "<pdf:Producer>" + producer + "</pdf:Producer>\n";
  // Keywords appear twice: once as a dc:subject bag item and once as pdf:Keywords, matching the
  // Info Keywords entry.
  if (!keywords.empty()) x += "<pdf:Keywords>" + keywords + "</pdf:Keywords>\n";
  x += "</rdf:Description>\n";
  x += "<rdf:Description rdf:about=\"\" xmlns:pdfaid=\"http://www.aiim.org/pdfa/ns/id/\">\n";
  // PdfA2b writes part 2; every other mode writes part 1. Conformance is B in both cases.
  x += std::string("<pdfaid:part>") + (mode_ == FolioDocumentMode::PdfA2b ? "2" : "1") + "</pdfaid:part>\n";
  x += "<pdfaid:conformance>B</pdfaid:conformance>\n";
  x += "</rdf:Description>\n";
  x += "<rdf:Description rdf:about=\"\" xmlns:xmpMM=\"http://ns.adobe.com/xap/1.0/mm/\"          "
       "xmlns:stEvt=\"http://ns.adobe.com/xap/1.0/sType/ResourceEvent#\">\n";
  x += "<xmpMM:DocumentID>uuid:" + documentId_ + "</xmpMM:DocumentID>\n";
  x += "<xmpMM:History><rdf:Seq><rdf:li rdf:parseType=\"Resource\">\n";
  x += "<stEvt:action>created</stEvt:action>\n";
  x += "<stEvt:parameters>created</stEvt:parameters>\n";
  x += "<stEvt:when>" + date + "</stEvt:when>\n";
  x += "<stEvt:softwareAgent>" + creatorTool + "</stEvt:softwareAgent>\n";
  x += "<stEvt:instanceID>uuid:" + instanceId_ + "</stEvt:instanceID>\n";
  x += "</rdf:li></rdf:Seq></xmpMM:History>\n";
  x += "</rdf:Description>\n";
  x += "</rdf:RDF>\n";
  x += "</x:xmpmeta>\n";
  x += "<?xpacket end=\"r\"?>";

  const TVecFilters noFilter;
  // The empty filter list keeps the packet as plain XML in the file, and the next save reads its
  // ids back from it.
  metadata->GetStream()->Set(x.data(), static_cast<pdf_long>(x.size()), noFilter);
}
