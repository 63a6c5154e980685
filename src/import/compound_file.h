#pragma once

#include <QByteArray>
#include <QString>
#include <QStringView>

#include <vector>

namespace qh {

// A compound document (the container that XLS workbooks and password-protected XLSX files come
// in), read from its bytes. Every sector number, chain and size it holds is checked against the
// bytes there are, so a damaged or hostile file gives a reason, never a read outside them.
class CompoundFile {
public:
    // False (error() says why) when the bytes are no compound document or its tables are damaged.
    bool open(const QByteArray& bytes);
    QString error() const { return m_error; }

    // Whether a stream of that name sits at the top of the document (names compare as the
    // format compares them, without regard to case).
    bool hasStream(QStringView name) const { return find(name) >= 0; }
    // The bytes of that stream; false (error() says why) when there is none or its chain is
    // damaged. maxBytes refuses a larger stream before anything is read.
    bool readStream(QStringView name, qint64 maxBytes, QByteArray* out);

private:
    struct Entry {
        QString name;
        quint8 type = 0; // 1 storage, 2 stream, 5 root
        quint32 left = 0, right = 0, child = 0, start = 0;
        quint64 size = 0;
    };

    bool fail(const QString& reason);
    // The byte offset of a sector, or -1 when the file does not hold all of it.
    qsizetype sectorOffset(quint32 sector) const;
    // The sectors of the chain that starts there; false when it leaves the file or loops.
    bool chain(quint32 start, std::vector<quint32>* sectors) const;
    bool readChain(quint32 start, qint64 size, QByteArray* out) const;
    bool readMiniChain(quint32 start, qint64 size, QByteArray* out) const;
    int find(QStringView name) const;

    QByteArray m_bytes;
    QString m_error;
    int m_version = 3;
    qsizetype m_sectorSize = 512;
    quint32 m_sectorCount = 0;
    quint32 m_miniCutoff = 4096;
    std::vector<quint32> m_fat;
    std::vector<quint32> m_miniFat;
    QByteArray m_miniStream;
    std::vector<Entry> m_entries;
};

} // namespace qh
