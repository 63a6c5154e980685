#include "export/parallel_deflate.h"

#include <zlib.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

namespace qh {

namespace {

constexpr auto kWaitingInterval = std::chrono::milliseconds(8);

// One thread's deflate state, reset for every piece.
class PieceDeflater {
public:
    explicit PieceDeflater(int level) {
        m_ready = deflateInit2(&m_z, level, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) == Z_OK;
    }
    ~PieceDeflater() {
        if (m_ready)
            deflateEnd(&m_z);
    }
    PieceDeflater(const PieceDeflater&) = delete;
    PieceDeflater& operator=(const PieceDeflater&) = delete;

    bool deflatePiece(QByteArrayView in, bool last, QByteArray& out) {
        if (!m_ready || deflateReset(&m_z) != Z_OK)
            return false;
        // The bound holds for a finished stream; a sync flush adds its empty stored block.
        out.resize(qsizetype(deflateBound(&m_z, uLong(in.size()))) + 16);
        m_z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
        m_z.avail_in = uInt(in.size());
        qsizetype used = 0;
        for (;;) {
            m_z.next_out = reinterpret_cast<Bytef*>(out.data() + used);
            m_z.avail_out = uInt(out.size() - used);
            const int r = deflate(&m_z, last ? Z_FINISH : Z_SYNC_FLUSH);
            used = out.size() - qsizetype(m_z.avail_out);
            if (r == Z_STREAM_ERROR)
                return false;
            const bool done = last ? r == Z_STREAM_END : (m_z.avail_in == 0 && m_z.avail_out > 0);
            if (done)
                break;
            out.resize(out.size() + out.size() / 2 + 64);
        }
        out.truncate(used);
        return true;
    }

private:
    z_stream m_z{};
    bool m_ready = false;
};

struct Slot {
    QByteArray deflated;
    quint32 crc = 0;
    quint64 inflatedBytes = 0;
    WriteResult failure;
    bool ready = false;
    bool failed = false;
};

} // namespace

WriteResult writePieceStream(const PieceStream& stream) {
    const int threads = std::max(1, stream.threads);
    // Pieces made ahead of the writer: enough to keep every thread busy while the writer writes,
    // few enough that memory does not grow with the list.
    const int window = 2 * threads;
    const bool producing = bool(stream.produce);
    std::vector<Slot> slots(
        size_t(producing ? window : std::max(1, std::min(window, stream.pieces))));

    std::mutex mutex;
    std::condition_variable changed;
    int nextPiece = 0;
    int written = 0;
    // The pieces there are so far, and whether that is all of them.
    int available = stream.pieces;
    bool complete = !producing;
    bool stop = false;
    bool writerDone = false;
    WriteResult result = WriteResult::success();
    // Piece p can be made once it is there and it is known whether it is the last.
    auto makeable = [&](int p) { return p + 1 < available || (complete && p < available); };

    auto maker = [&] {
        PieceDeflater deflater(stream.level);
        QByteArray made;
        QByteArray deflated;
        for (;;) {
            int piece = 0;
            bool last = false;
            {
                std::unique_lock lock(mutex);
                changed.wait(lock, [&] {
                    return stop || (complete && nextPiece >= available) ||
                           (nextPiece < written + int(slots.size()) && makeable(nextPiece));
                });
                if (stop || (complete && nextPiece >= available))
                    return;
                piece = nextPiece++;
                last = complete && piece == available - 1;
            }
            made.clear();
            WriteResult madeResult = stream.make(piece, made);
            quint32 crc = 0;
            if (madeResult) {
                crc =
                    quint32(crc32(crc32(0, nullptr, 0), reinterpret_cast<const Bytef*>(made.data()),
                                  uInt(made.size())));
                if (!deflater.deflatePiece(made, last, deflated))
                    madeResult = WriteResult::failure(QStringLiteral("压缩数据时出错"));
            }
            {
                std::lock_guard lock(mutex);
                Slot& slot = slots[size_t(piece) % slots.size()];
                // The slot's last piece has been written: its buffer is taken over in a swap.
                slot.deflated.swap(deflated);
                slot.crc = crc;
                slot.inflatedBytes = quint64(made.size());
                slot.failed = !madeResult;
                slot.failure = madeResult;
                slot.ready = true;
            }
            changed.notify_all();
        }
    };

    auto writer = [&] {
        quint32 crc = quint32(crc32(0, nullptr, 0));
        quint64 inflated = 0;
        WriteResult r = WriteResult::success();
        for (int piece = 0; r; ++piece) {
            Slot* slot = nullptr;
            {
                std::unique_lock lock(mutex);
                slot = &slots[size_t(piece) % slots.size()];
                changed.wait(
                    lock, [&] { return slot->ready || stop || (complete && piece >= available); });
                if (!slot->ready) {
                    // The end, or a failure to bring in more (result says which).
                    if (stop)
                        r = result;
                    break;
                }
            }
            // The makers do not touch a ready slot until it is given back below.
            if (slot->failed) {
                r = slot->failure;
                break;
            }
            r = stream.write(slot->deflated);
            crc = quint32(crc32_combine(crc, slot->crc, z_off_t(slot->inflatedBytes)));
            inflated += slot->inflatedBytes;
            {
                std::lock_guard lock(mutex);
                slot->ready = false;
                written = piece + 1;
            }
            changed.notify_all();
        }
        if (r && stream.finish)
            r = stream.finish(crc, inflated);
        {
            std::lock_guard lock(mutex);
            if (result)
                result = r;
            stop = true;
            writerDone = true;
        }
        changed.notify_all();
    };

    std::vector<std::thread> makers;
    makers.reserve(size_t(threads));
    for (int i = 0; i < threads; ++i)
        makers.emplace_back(maker);
    std::thread writing(writer);
    int told = -1; // the pieces written that waiting was last told of
    for (;;) {
        int done = 0;
        bool wanted = false;
        {
            std::unique_lock lock(mutex);
            // More pieces are brought in while no more than a window of them waits; every piece
            // written is told as soon as it is.
            auto wantsMore = [&] { return !complete && !stop && available - written < 2 * window; };
            changed.wait_for(lock, kWaitingInterval, [&] {
                return writerDone || wantsMore() || (stream.waiting && written != told);
            });
            if (writerDone)
                break;
            done = written;
            told = written;
            wanted = wantsMore();
        }
        if (wanted) {
            int pieces = 0;
            bool last = false;
            const WriteResult brought = stream.produce(&pieces, &last);
            {
                std::lock_guard lock(mutex);
                if (!brought) {
                    result = brought;
                    stop = true;
                } else {
                    available = pieces;
                    complete = last;
                }
            }
            changed.notify_all();
        }
        if (stream.waiting)
            stream.waiting(done);
    }
    writing.join();
    for (std::thread& t : makers)
        t.join();
    return result;
}

} // namespace qh
