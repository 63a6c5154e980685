#pragma once

#include "base/result.h"

#include <QByteArray>
#include <QByteArrayView>

#include <functional>

namespace qh {

// One long stream of bytes made and deflated in pieces on several threads, as multi-core gzip
// tools do it: each piece is deflated on its own (no back-references into the piece before it)
// and ends with a sync flush, so it ends on a byte boundary with no final block, and the pieces
// written one after the other are one valid deflate stream; the last piece ends the stream. The
// pieces' CRC-32s are combined into the whole stream's.
struct PieceStream {
    int pieces = 0;
    // Threads that make and deflate pieces (at least 1).
    int threads = 1;
    // zlib's level.
    int level = 1;
    // Makes piece i's bytes into out (empty on entry, its capacity kept from the last piece made
    // on that thread); a failure stops the stream. Runs on the making threads, for several pieces
    // at once.
    std::function<WriteResult(int piece, QByteArray& out)> make;
    // Takes the deflated pieces in order, on a thread of its own; a failure stops the stream.
    std::function<WriteResult(QByteArrayView deflated)> write;
    // Runs on that thread after the last piece was written, when nothing failed.
    std::function<WriteResult(quint32 crc, quint64 inflatedBytes)> finish;
    // Runs on the calling thread every few milliseconds while the others work, with the number
    // of pieces written so far.
    std::function<void(int written)> waiting;
    // With produce set, the pieces come in while the stream is written (rows read from a book as
    // they are written out): pieces is how many there are to begin with, and produce, run on the
    // calling thread whenever only a few of them wait to be made, brings in more. It sets
    // *pieces to how many there are now, and *complete once there will be no more; a failure
    // stops the stream. A piece is made only once it is known whether it is the last.
    std::function<WriteResult(int* pieces, bool* complete)> produce;
};

// Runs the stream to its end, or to the first failure in the order of the pieces: a piece that
// fails to be made is reported before any write failure that comes after it. Returns when every
// thread has stopped.
WriteResult writePieceStream(const PieceStream& stream);

} // namespace qh
