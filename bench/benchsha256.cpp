// SHA-256 throughput: libcrypto (Sha256Hasher) against Qt's portable
// QCryptographicHash, on the same bytes in memory, fed in 1 MiB pieces as a
// download delivers them; then libcrypto reading a file back (page cache),
// which is what verifying a staged file after its download costs.
// benchsha256 [MiB] [repetitions]
#include "crypto/sha256hasher.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <vector>

namespace {

// One piece is 1 MiB; the same value also turns the MiB argument into a byte count.
const qint64 kPiece = 1 << 20;

// Times each repetition and returns the middle entry of the sorted times: with 3 runs the second
// fastest, with 4 the third. The digest from the last run is kept for comparison.
double bestSeconds(int repetitions, const std::function<QByteArray()> &run, QByteArray *digest)
{
    std::vector<double> times;
    for (int i = 0; i < repetitions; ++i) {
        QElapsedTimer timer;
        timer.start();
        *digest = run();
        times.push_back(timer.nsecsElapsed() / 1e9);
    }
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    // Defaults are 512 MiB hashed 3 times; a non-numeric argument reads as 0.
    const qint64 mib = args.size() > 1 ? args.at(1).toLongLong() : 512;
    const int repetitions = args.size() > 2 ? args.at(2).toInt() : 3;
    const qint64 size = mib * kPiece;

    std::vector<char> data(static_cast<size_t>(size));
    // Xorshift steps fill the buffer with the same pseudo-random bytes on every run; each byte is
    // the low byte of the state.
    quint32 state = 2463534242u;
    for (char &c : data) {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        c = static_cast<char>(state);
    }

    QByteArray libcryptoDigest;
    const double libcrypto = bestSeconds(repetitions, [&] {
        Sha256Hasher hasher;
        // The last piece is shorter when size is not a whole number of pieces.
        for (qint64 at = 0; at < size; at += kPiece)
            hasher.addData(data.data() + at, std::min(kPiece, size - at));
        return hasher.result();
    }, &libcryptoDigest);

    QByteArray qtDigest;
    const double qt = bestSeconds(repetitions, [&] {
        QCryptographicHash hash(QCryptographicHash::Sha256);
        for (qint64 at = 0; at < size; at += kPiece)
            hash.addData(data.data() + at, static_cast<int>(std::min(kPiece, size - at)));
        return hash.result();
    }, &qtDigest);

    // The temporary directory and its file are removed when dir goes out of scope.
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("file"));
    QFile file(path);
    // A failed open or short write ends the benchmark with status 2 before any timing.
    if (!file.open(QIODevice::WriteOnly) || file.write(data.data(), size) != size)
        return 2;
    file.close();
    QByteArray fileDigest;
    const double reread = bestSeconds(repetitions, [&] {
        Sha256Hasher hasher;
        hasher.addFile(path);
        return hasher.result();
    }, &fileDigest);

    // All three digests must agree, so timings are printed only for hashes that produced the same
    // result.
    if (libcryptoDigest != qtDigest || fileDigest != libcryptoDigest) {
        std::fprintf(stderr, "digests differ\n");
        return 1;
    }
    // Throughput is MiB over seconds; 512 MiB in 0.8 s prints 640 MiB/s.
    const double m = static_cast<double>(mib);
    std::printf("SHA-256 of %lld MiB, median of %d\n", static_cast<long long>(mib), repetitions);
    std::printf("  libcrypto, in memory        %7.3f s  %8.0f MiB/s\n", libcrypto, m / libcrypto);
    std::printf("  QCryptographicHash, memory  %7.3f s  %8.0f MiB/s\n", qt, m / qt);
    std::printf("  libcrypto, file read back   %7.3f s  %8.0f MiB/s\n", reread, m / reread);
    // A ratio above 1 means libcrypto took less time than Qt.
    std::printf("  libcrypto / Qt speed ratio  %7.2f\n", qt / libcrypto);
    return 0;
}
