/*
 * Builds the XML parts that surround the single sheet of a workbook and writes the whole package
 * to disk as a zip. The xlsx functions only assemble bytes; writeWorkbookPackage feeds their
 * results to a ZipWriter over a temporary file, lets writeSheet add the sheet, then finishes,
 * syncs and commits. One WriteResult runs through those steps, so the first failure skips the
 * later ones and is what the caller receives. The parts point at each other by path and
 * relationship id, so a renamed path or id has to change in every part that mentions it.
 */
#include "export/xlsx_package.h"

#include "base/safe_file.h"
#include "export/zip_writer.h"

#include <QDateTime>
#include <QString>

namespace qh {

namespace {

// "A1:M24" as "$A$1:$M$24".
QByteArray absoluteRange(const QByteArray& range) {
    QByteArray out;
    bool letters = false;
    for (const char c : range) {
        const bool letter = c >= 'A' && c <= 'Z';
        const bool digit = c >= '0' && c <= '9';
        // A '$' goes in where letters begin and where digits follow a letter. In "A1:M24" that is
        // before A, 1, M and 2; the 4 follows a digit and gets none. Only capital letters count as
        // a column.
        if ((letter && !letters) || (digit && letters))
            out += '$';
        letters = letter;
        out += c;
    }
    return out;
}

} // namespace

// An xml part without an Override falls back to plain application/xml, so a new part with a type
// of its own needs an entry here. Part names start with a slash here, while the zip entries in
// writeWorkbookPackage have none.
QByteArray xlsxContentTypes() {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
           "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">"
           "<Default Extension=\"rels\" "
           "ContentType=\"application/vnd.openxmlformats-package.relationships+xml\"/>"
           "<Default Extension=\"xml\" ContentType=\"application/xml\"/>"
           "<Override PartName=\"/docProps/app.xml\" "
           "ContentType=\"application/vnd.openxmlformats-officedocument.extended-properties+xml\"/>"
           "<Override PartName=\"/docProps/core.xml\" "
           "ContentType=\"application/vnd.openxmlformats-package.core-properties+xml\"/>"
           "<Override PartName=\"/xl/styles.xml\" "
           "ContentType=\"application/vnd.openxmlformats-officedocument.spreadsheetml.styles+xml\"/"
           ">"
           "<Override PartName=\"/xl/workbook.xml\" "
           "ContentType=\"application/"
           "vnd.openxmlformats-officedocument.spreadsheetml.sheet.main+xml\"/>"
           "<Override PartName=\"/xl/worksheets/sheet1.xml\" "
           "ContentType=\"application/"
           "vnd.openxmlformats-officedocument.spreadsheetml.worksheet+xml\"/>"
           "</Types>";
}

// Targets are relative to the package root, because this part is stored as _rels/.rels.
QByteArray xlsxPackageRelationships() {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
           "<Relationships "
           "xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
           "<Relationship Id=\"rId1\" "
           "Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/"
           "officeDocument\" Target=\"xl/workbook.xml\"/>"
           "<Relationship Id=\"rId2\" "
           "Type=\"http://schemas.openxmlformats.org/package/2006/relationships/metadata/"
           "core-properties\" Target=\"docProps/core.xml\"/>"
           "<Relationship Id=\"rId3\" "
           "Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/"
           "extended-properties\" Target=\"docProps/app.xml\"/>"
           "</Relationships>";
}

// Targets are relative to xl/, so "styles.xml" means xl/styles.xml. The sheet's rId1 is the id
// that xlsxWorkbook puts in r:id. There is no relation to a shared string table, so the sheet has
// to carry its texts inline.
QByteArray xlsxWorkbookRelationships() {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
           "<Relationships "
           "xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
           "<Relationship Id=\"rId1\" "
           "Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/"
           "worksheet\" Target=\"worksheets/sheet1.xml\"/>"
           "<Relationship Id=\"rId2\" "
           "Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/"
           "styles\" Target=\"styles.xml\"/>"
           "</Relationships>";
}

// sheetName is inserted as given, once in an XML attribute and once between single quotes in a
// cell reference, so the caller must pass a name that already fits both places.
QByteArray xlsxWorkbook(const QByteArray& sheetName, const QByteArray& filterRange) {
    QByteArray xml = "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
                     "<workbook "
                     "xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\" "
                     "xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/"
                     "relationships\">"
                     "<bookViews><workbookView xWindow=\"240\" yWindow=\"15\" "
                     "windowWidth=\"16095\" windowHeight=\"9660\"/></bookViews>"
                     "<sheets><sheet name=\"";
    xml += sheetName;
    xml += "\" sheetId=\"1\" r:id=\"rId1\"/></sheets>";
    if (!filterRange.isEmpty()) {
        // localSheetId is the sheet's position counted from 0, unlike sheetId above, which is 1
        // for the same sheet.
        xml += "<definedNames><definedName name=\"_xlnm._FilterDatabase\" localSheetId=\"0\" "
               "hidden=\"1\">'";
        xml += sheetName;
        // With the sheet name S and the range A1:M24 this yields 'S'!$A$1:$M$24. The range should
        // equal the ref of the sheet's own autoFilter element.
        xml += "'!" + absoluteRange(filterRange) + "</definedName></definedNames>";
    }
    xml += "</workbook>";
    return xml;
}

QByteArray xlsxCoreProperties(const QDateTime& now) {
    // The Z in the pattern is literal text, so the time must be converted to UTC first: 10:00 at
    // UTC+8 is written as 02:00:00Z.
    const QByteArray stamp =
        now.toUTC().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ssZ")).toLatin1();
    return "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
           "<cp:coreProperties "
           "xmlns:cp=\"http://schemas.openxmlformats.org/package/2006/metadata/"
           "core-properties\" xmlns:dc=\"http://purl.org/dc/elements/1.1/\" "
           "xmlns:dcterms=\"http://purl.org/dc/terms/\" "
           "xmlns:dcmitype=\"http://purl.org/dc/dcmitype/\" "
           "xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\">"
           "<dcterms:created xsi:type=\"dcterms:W3CDTF\">" +
           stamp + "</dcterms:created><dcterms:modified xsi:type=\"dcterms:W3CDTF\">" + stamp +
           "</dcterms:modified></cp:coreProperties>";
}

// The vector sizes and the worksheet count of 1 are fixed for one sheet; a second sheet would need
// all of them adjusted along with the titles.
QByteArray xlsxAppProperties(const QByteArray& sheetName) {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
           "<Properties "
           "xmlns=\"http://schemas.openxmlformats.org/officeDocument/2006/extended-properties\" "
           "xmlns:vt=\"http://schemas.openxmlformats.org/officeDocument/2006/docPropsVTypes\">"
           "<Application>青禾客户管理系统</Application>"
           "<HeadingPairs><vt:vector size=\"2\" baseType=\"variant\">"
           "<vt:variant><vt:lpstr>Worksheets</vt:lpstr></vt:variant>"
           "<vt:variant><vt:i4>1</vt:i4></vt:variant></vt:vector></HeadingPairs>"
           "<TitlesOfParts><vt:vector size=\"1\" baseType=\"lpstr\"><vt:lpstr>" +
           sheetName + "</vt:lpstr></vt:vector></TitlesOfParts></Properties>";
}

// The counts are written as passed, so they must match the elements in numFmts and cellXfs. A
// cell's s attribute is a position in cellXfs counted from 0, so reordering those formats restyles
// existing cells.
QByteArray xlsxStyles(const QByteArray& numFmts, int numFmtCount, const QByteArray& cellXfs,
                      int cellXfCount) {
    QByteArray xml = "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
                     "<styleSheet xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/"
                     "main\">";
    // With a count of 0 the element is left out entirely, whatever numFmts holds. When present it
    // has to precede the fonts, since the format fixes the order of these elements.
    if (numFmtCount > 0)
        xml +=
            "<numFmts count=\"" + QByteArray::number(numFmtCount) + "\">" + numFmts + "</numFmts>";
    // Spreadsheets reserve the first two fills for none and gray125, so a fill of one's own would
    // start at index 2.
    xml += "<fonts count=\"2\">"
           "<font><sz val=\"11\"/><name val=\"Calibri\"/><family val=\"2\"/></font>"
           "<font><b/><sz val=\"11\"/><name val=\"Calibri\"/><family val=\"2\"/></font>"
           "</fonts>"
           "<fills count=\"2\"><fill><patternFill patternType=\"none\"/></fill>"
           "<fill><patternFill patternType=\"gray125\"/></fill></fills>"
           "<borders count=\"1\"><border><left/><right/><top/><bottom/><diagonal/></border>"
           "</borders>"
           "<cellStyleXfs count=\"1\"><xf numFmtId=\"0\" fontId=\"0\" fillId=\"0\" "
           "borderId=\"0\"/></cellStyleXfs>"
           "<cellXfs count=\"" +
           QByteArray::number(cellXfCount) + "\">" + cellXfs +
           "</cellXfs>"
           "<cellStyles count=\"1\"><cellStyle name=\"Normal\" xfId=\"0\" builtinId=\"0\"/>"
           "</cellStyles><dxfs count=\"0\"/><tableStyles count=\"0\"/></styleSheet>";
    return xml;
}

WriteResult writeWorkbookPackage(const QString& fileName, const QByteArray& sheetName,
                                 const QByteArray& styles, const QByteArray& filterRange,
                                 const std::function<WriteResult(ZipWriter& zip)>& writeSheet,
                                 bool zip64Everywhere) {
    // The target is checked before the temporary file is created, so a refusal leaves nothing
    // behind.
    if (WriteResult refused = checkTarget(fileName); !refused)
        return refused;
    // Declared before file and therefore destroyed after it, on early returns too.
    TemporarySibling temporary(fileName);
    SystemFile file;
    if (!file.create(temporary.path()))
        return WriteResult::failure(file.reason(), file.systemError());
    // One reading of the clock serves both the zip and the document properties, so the two agree.
    const QDateTime now = QDateTime::currentDateTime();
    ZipWriter zip(file, now);
    zip.setZip64Everywhere(zip64Everywhere);
    const std::pair<const char*, QByteArray> parts[] = {
        {"[Content_Types].xml", xlsxContentTypes()},
        {"_rels/.rels", xlsxPackageRelationships()},
        {"docProps/app.xml", xlsxAppProperties(sheetName)},
        {"docProps/core.xml", xlsxCoreProperties(now)},
        {"xl/workbook.xml", xlsxWorkbook(sheetName, filterRange)},
        {"xl/_rels/workbook.xml.rels", xlsxWorkbookRelationships()},
        {"xl/styles.xml", styles},
    };
    WriteResult result = WriteResult::success();
    for (const auto& [name, bytes] : parts) {
        // The loop runs on after a failure but adds nothing more, which keeps the first error in
        // result.
        if (result)
            result = zip.addPart(name, bytes);
    }
    if (result)
        result = writeSheet(zip);
    // The zip's directory describes the parts already added, so this must come after the sheet.
    if (result)
        result = zip.finish();
    // A disk that runs full may only say so when the bytes are forced onto it.
    if (result && !file.syncAndClose())
        result = WriteResult::failure(file.reason(), file.systemError());
    if (!result) {
        // Reached on failure only; on success syncAndClose has already closed the file before the
        // commit.
        file.close();
        return result;
    }
    return temporary.commit(TemporarySibling::Synced::Yes);
}

WriteResult writeSmallWorkbook(const QString& fileName, const QByteArray& sheetName,
                               const QByteArray& styles, const QByteArray& sheet,
                               const QByteArray& filterRange) {
    // Capturing sheet by reference works because the callback runs before writeWorkbookPackage
    // returns. The part name must match the one in the content types and the workbook relations.
    return writeWorkbookPackage(fileName, sheetName, styles, filterRange, [&](ZipWriter& zip) {
        return zip.addPart("xl/worksheets/sheet1.xml", sheet);
    });
}

} // namespace qh
