/*
 * Checks how single keys are read from and written to INI-style text stored as GBK. Two tables of
 * cases run the in-memory functions on byte arrays, and a last test runs the file functions in a
 * temporary folder. The writing table hands its output back to the reading function, so the two
 * have to agree on how a section, key and value are found. Written results are compared as whole
 * byte arrays, so a changed space, line end or line order fails a case.
 */
#include "base/gbk.h"
#include "print/private_profile.h"

#include "export_fixture.h"
#include "qt_printers.h"

#include <QDir>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <optional>

namespace qh {
namespace {

const QString kSection = QStringLiteral("高级表格打印");

// Fixture files are written as text here and stored as the GBK bytes the program meets.
QByteArray gbk(const char16_t* text) {
    // No length is passed, so fromUtf16 stops at the first zero unit; a fixture text with a NUL
    // inside would be cut there.
    return toGbk(QString::fromUtf16(text));
}

TEST(PrintIni, ReadsOneKeyAsThoseFilesHaveAlwaysBeenRead) {
    struct Case {
        const char* what;
        QByteArray file;
        QString section;
        QString key;
        // nullopt stands for a missing section or key, an empty string for a key found without a
        // value. QString's == treats null and empty as equal, so only the optional can tell the
        // two apart.
        std::optional<QString> value;
    };
    // 乚 is 81 5D in GBK: its second byte is "]". 乕 is 81 5B, "[".
    const QByteArray trailSection =
        QByteArray("[\x81\x5D\xB4\xF2]\r\n\x81\x5B=\xB1\xEA\x81\x5D\r\n");
    // Stops the test if the hand-written bytes do not spell the intended text, since the last but
    // one row would then prove nothing. A bytewise search for "]" would end the section name
    // inside 乚, after its first byte 81.
    ASSERT_EQ(fromGbk(trailSection), QStringLiteral("[乚打]\r\n乕=标乚\r\n"));
    // Several rows that expect nullopt hold a decoy 标题 where a looser search would find it: in a
    // section before the wanted one, in one after it, or in a second section of the same name.
    const Case cases[] = {
        {"CR LF", gbk(u"[高级表格打印]\r\n标题=客户清单\r\n"), kSection, "标题", "客户清单"},
        {"LF only", gbk(u"[高级表格打印]\n标题=客户清单\n"), kSection, "标题", "客户清单"},
        {"no line end at the end", gbk(u"[高级表格打印]\r\n标题=客户清单"), kSection, "标题",
         "客户清单"},
        {"spaces and tabs around name and value",
         gbk(u"  [高级表格打印]  \r\n \t标题 \t=  客户 清单 \t\r\n"), kSection, "标题",
         "客户 清单"},
        {"a pair of double quotes is dropped, the spaces inside stay",
         gbk(u"[高级表格打印]\r\n标题=\" 客户 \"\r\n"), kSection, "标题", " 客户 "},
        {"a pair of single quotes is dropped", gbk(u"[高级表格打印]\r\n标题='客户'\r\n"), kSection,
         "标题", "客户"},
        {"quotes that do not pair stay", gbk(u"[高级表格打印]\r\n标题=\"客户'\r\n"), kSection,
         "标题", "\"客户'"},
        {"a lone quote stays", gbk(u"[高级表格打印]\r\n标题=\"\r\n"), kSection, "标题", "\""},
        {"an empty value is empty, not missing", gbk(u"[高级表格打印]\r\n标题=\r\n"), kSection,
         "标题", ""},
        {"a key without = has an empty value", gbk(u"[高级表格打印]\r\n标题\r\n"), kSection, "标题",
         ""},
        {"the first of a repeated key wins", gbk(u"[高级表格打印]\r\n标题=一\r\n标题=二\r\n"),
         kSection, "标题", "一"},
        {"the first section of a name is the one read",
         gbk(u"[高级表格打印]\r\n字体=黑体,22\r\n[高级表格打印]\r\n标题=二\r\n"), kSection, "标题",
         std::nullopt},
        {"names compare without case", "[Print Setup]\r\nTitle=abc\r\n", "print setup", "TITLE",
         "abc"},
        {"comments are no keys", gbk(u"[高级表格打印]\r\n;标题=注释\r\n标题=真的\r\n"), kSection,
         "标题", "真的"},
        {"a key of another section is not this one's",
         gbk(u"[其他]\r\n标题=别处\r\n[高级表格打印]\r\n字体=宋体,9\r\n"), kSection, "标题",
         std::nullopt},
        {"a key after the section ended is not in it",
         gbk(u"[高级表格打印]\r\n字体=宋体,9\r\n[其他]\r\n标题=别处\r\n"), kSection, "标题",
         std::nullopt},
        {"missing section", gbk(u"[其他]\r\n标题=别处\r\n"), kSection, "标题", std::nullopt},
        {"missing key", gbk(u"[高级表格打印]\r\n字体=宋体,9\r\n"), kSection, "标题", std::nullopt},
        {"empty file", QByteArray(), kSection, "标题", std::nullopt},
        {"GBK trail bytes that look like brackets", trailSection, "乚打", "乕", "标乚"},
        {"the value keeps its = signs", gbk(u"[高级表格打印]\r\n行高=a=b\r\n"), kSection, "行高",
         "a=b"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(findProfileValue(c.file, c.section, c.key), c.value) << c.what;
    }
}

TEST(PrintIni, WritingOneKeyChangesThatLineAndNoOtherByte) {
    struct Case {
        const char* what;
        QByteArray before;
        QString section;
        QString key;
        QString value;
        QByteArray after;
    };
    // 标题 stands once in [其他] and twice in the wanted section, so a write that takes the wrong
    // section or the later duplicate changes the wrong line. The blank line before [最后] shows
    // where an added key goes: straight after 行高=100, not after the blank line.
    const QByteArray busy =
        gbk(u"; 打印设置\r\n[其他]\r\n标题=别处\r\n\r\n[高级表格打印]\r\n字体 = 黑体,22\r\n"
            u"标题=旧标题\r\n标题=重复\r\n行高=100\r\n\r\n[最后]\r\nx=1\r\n");
    // Added lines take the line end the file already uses; an empty file has none to follow and
    // gets CR LF. It also gets no blank line before its first section, unlike a file that already
    // has content.
    const Case cases[] = {
        {"the first of the key's lines, in a file of several sections and comments", busy, kSection,
         "标题", "新标题",
         gbk(u"; 打印设置\r\n[其他]\r\n标题=别处\r\n\r\n[高级表格打印]\r\n字体 = 黑体,22\r\n"
             u"标题=新标题\r\n标题=重复\r\n行高=100\r\n\r\n[最后]\r\nx=1\r\n")},
        {"the spacing after = stays", busy, kSection, "字体", "宋体,9",
         gbk(u"; 打印设置\r\n[其他]\r\n标题=别处\r\n\r\n[高级表格打印]\r\n字体 = 宋体,9\r\n"
             u"标题=旧标题\r\n标题=重复\r\n行高=100\r\n\r\n[最后]\r\nx=1\r\n")},
        {"a missing key goes after the section's last key", busy, kSection, "线型", "3",
         gbk(u"; 打印设置\r\n[其他]\r\n标题=别处\r\n\r\n[高级表格打印]\r\n字体 = 黑体,22\r\n"
             u"标题=旧标题\r\n标题=重复\r\n行高=100\r\n线型=3\r\n\r\n[最后]\r\nx=1\r\n")},
        {"a name in another case keeps its spelling", "[S]\r\nTitle=a\r\n", "s", "TITLE", "b",
         "[S]\r\nTitle=b\r\n"},
        {"LF files get LF lines", gbk(u"[高级表格打印]\n行高=100\n"), kSection, "线型", "2",
         gbk(u"[高级表格打印]\n行高=100\n线型=2\n")},
        {"a last line without its line end gets one", gbk(u"[高级表格打印]\r\n行高=100"), kSection,
         "线型", "2", gbk(u"[高级表格打印]\r\n行高=100\r\n线型=2\r\n")},
        {"a key of a section without keys follows its header", gbk(u"[高级表格打印]\r\n[b]\r\n"),
         kSection, "线型", "2", gbk(u"[高级表格打印]\r\n线型=2\r\n[b]\r\n")},
        {"a missing section goes at the end, after a blank line", gbk(u"[其他]\r\nx=1\r\n"),
         kSection, "标题", "客户", gbk(u"[其他]\r\nx=1\r\n\r\n[高级表格打印]\r\n标题=客户\r\n")},
        {"a new file", QByteArray(), kSection, "标题", "客户",
         gbk(u"[高级表格打印]\r\n标题=客户\r\n")},
        {"an empty value", gbk(u"[高级表格打印]\r\n行数=20\r\n"), kSection, "行数", "",
         gbk(u"[高级表格打印]\r\n行数=\r\n")},
        {"a line break in a value stays on the key's line", QByteArray(), kSection, "标题",
         "一\r\n二", gbk(u"[高级表格打印]\r\n标题=一  二\r\n")},
        {"GBK trail bytes in the section name", QByteArray("[\x81\x5D]\r\nk=1\r\n"), "乚", "k",
         "乕", QByteArray("[\x81\x5D]\r\nk=\x81\x5B\r\n")},
    };
    for (const Case& c : cases) {
        const QByteArray written = withProfileValue(c.before, c.section, c.key, c.value);
        // The message shows the result as raw GBK bytes, so its Chinese text is only legible where
        // the output is viewed as GBK.
        EXPECT_EQ(written, c.after) << c.what << "\n" << written.toStdString();
        // Whatever was written reads back.
        const QString expected = QString(c.value).replace(u'\r', u' ').replace(u'\n', u' ');
        // CR and LF each become a space, so "一\r\n二" is expected back as 一 and 二 with two spaces
        // between. The trim matches the reader, which drops blanks around a value. It also drops a
        // pair of quotes, so a row with a quoted value would not fit this expectation.
        EXPECT_EQ(findProfileValue(written, c.section, c.key), expected.trimmed()) << c.what;
    }
}

// The steps build on each other: the first read needs print.ini to be absent, and the later checks
// need the lines written before them.
TEST(PrintIni, FilesAreReadWithDefaultsAndReplacedWhole) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("print.ini"));

    // Missing file, a folder in its place: the defaults.
    EXPECT_EQ(readProfileString(path, kSection, u"标题", QStringLiteral("默认")),
              QStringLiteral("默认"));
    // A folder exists but cannot be opened as a file, which is a different failure from a missing
    // path.
    ASSERT_TRUE(QDir(dir.path()).mkdir(QStringLiteral("folder.ini")));
    const QString folder = dir.filePath(QStringLiteral("folder.ini"));
    EXPECT_EQ(readProfileString(folder, kSection, u"标题", QStringLiteral("默认")),
              QStringLiteral("默认"));
    // A file that cannot be read is not replaced by one of a single key.
    EXPECT_FALSE(writeProfileString(folder, kSection, u"标题", QStringLiteral("x")));
    EXPECT_TRUE(QFileInfo(folder).isDir());

    // The first write creates the file; later ones change only their lines.
    ASSERT_TRUE(writeProfileString(path, kSection, u"标题", QStringLiteral("客户清单")));
    // This second key gives the next write a line behind 标题 to preserve. The new title is one
    // character shorter, so 行高=80 has to move up two bytes unharmed.
    ASSERT_TRUE(writeProfileString(path, kSection, u"行高", QStringLiteral("80")));
    ASSERT_TRUE(writeProfileString(path, kSection, u"标题", QStringLiteral("新清单")));
    // 标题 still comes first, which shows that its line was rewritten in place and not removed and
    // added again at the end.
    EXPECT_EQ(test::readFile(path), gbk(u"[高级表格打印]\r\n标题=新清单\r\n行高=80\r\n"));
    // The default is empty here, so a failed lookup cannot pass for the stored 80.
    EXPECT_EQ(readProfileString(path, kSection, u"行高", QString()), QStringLiteral("80"));
    EXPECT_EQ(readProfileString(path, kSection, u"字体", QStringLiteral("黑体,22")),
              QStringLiteral("黑体,22"));
    // Replaced through a temporary file that does not stay behind.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files), QStringList{QStringLiteral("print.ini")});
}

} // namespace
} // namespace qh
