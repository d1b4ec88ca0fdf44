#include "support/testmain.h"

#include "crypto/ed25519.h"
#include "crypto/fronthasher.h"
#include "crypto/sha256hasher.h"
#include "support/testfiles.h"

#include <QTemporaryFile>

// SHA-256 and Ed25519 against published test vectors, and the round trips
// the release tool and the updater rely on.
class TestCrypto : public QObject
{
    Q_OBJECT

private slots:
    void sha256_data()
    {
        QTest::addColumn<QByteArray>("input");
        QTest::addColumn<int>("repeat");
        QTest::addColumn<QString>("digest");
        QTest::newRow("empty") << QByteArray() << 1
                               << "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";
        QTest::newRow("abc") << QByteArray("abc") << 1
                             << "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";
        QTest::newRow("448 bits") << QByteArray("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq") << 1
                                  << "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1";
        QTest::newRow("a million a, fed in pieces") << QByteArray(1000, 'a') << 1000
                                                    << "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0";
    }

    void sha256()
    {
        QFETCH(QByteArray, input);
        QFETCH(int, repeat);
        QFETCH(QString, digest);
        Sha256Hasher hasher;
        for (int i = 0; i < repeat; ++i)
            hasher.addData(input);
        QCOMPARE(hasher.length(), qint64(input.size()) * repeat);
        QCOMPARE(hasher.hexResult(), digest);
        // The hasher starts again after a result.
        QCOMPARE(hasher.hexResult(), QStringLiteral("e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"));

        QTemporaryFile file;
        QVERIFY(file.open());
        for (int i = 0; i < repeat; ++i)
            QCOMPARE(file.write(input), qint64(input.size()));
        file.close();
        QString hex;
        qint64 size = -1;
        QVERIFY(Sha256Hasher::hashFile(file.fileName(), &hex, &size));
        QCOMPARE(hex, digest);
        QCOMPARE(size, qint64(input.size()) * repeat);
    }

    // Hashed while the file grows, including a start from scratch (a
    // server that ignores ranges has the whole file written again).
    void frontHasher_data()
    {
        QTest::addColumn<bool>("rewrite");
        QTest::newRow("front advancing") << false;
        QTest::newRow("written again from the start") << true;
    }

    void frontHasher()
    {
        QFETCH(bool, rewrite);
        const QByteArray content = patternBytes(5 * 1048576 + 123, 7);
        Sha256Hasher reference;
        reference.addData(content);
        const QString expected = reference.hexResult();

        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("temp"));
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Unbuffered));
        FrontHasher hasher(path);
        const qint64 piece = 1048576;
        if (rewrite) {
            // Other bytes first, hashed in part, then the real ones.
            QVERIFY(file.write(patternBytes(2 * piece, 8)) == 2 * piece);
            hasher.advance(2 * piece);
            hasher.advance(0);
            QVERIFY(file.seek(0));
        }
        for (qint64 at = 0; at < content.size(); at += piece) {
            const QByteArray part = content.mid(static_cast<int>(at), static_cast<int>(piece));
            QCOMPARE(file.write(part), qint64(part.size()));
            hasher.advance(at + part.size());
        }
        QString hex;
        QString reason;
        QVERIFY2(hasher.finish(content.size(), &hex, &reason), qPrintable(reason));
        QCOMPARE(hex, expected);
    }

    void missingFileIsAnError()
    {
        QString hex;
        QString reason;
        QVERIFY(!Sha256Hasher::hashFile(QStringLiteral("/nonexistent/file"), &hex, nullptr, &reason));
        QVERIFY(!reason.isEmpty());
    }

    // RFC 8032, section 7.1, tests 1 to 3.
    void ed25519Vectors_data()
    {
        QTest::addColumn<QByteArray>("seed");
        QTest::addColumn<QByteArray>("publicKey");
        QTest::addColumn<QByteArray>("message");
        QTest::addColumn<QByteArray>("signature");
        QTest::newRow("test 1") << QByteArray("9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60")
                                << QByteArray("d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a")
                                << QByteArray()
                                << QByteArray("e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e06522490155"
                                              "5fb8821590a33bacc61e39701cf9b46bd25bf5f0595bbe24655141438e7a100b");
        QTest::newRow("test 2") << QByteArray("4ccd089b28ff96da9db6c346ec114e0f5b8a319f35aba624da8cf6ed4fb8a6fb")
                                << QByteArray("3d4017c3e843895a92b70aa74d1b7ebc9c982ccf2ec4968cc0cd55f12af4660c")
                                << QByteArray("72")
                                << QByteArray("92a009a9f0d4cab8720e820b5f642540a2b27b5416503f8fb3762223ebdb69da"
                                              "085ac1e43e15996e458f3613d0f11d8c387b2eaeb4302aeeb00d291612bb0c00");
        QTest::newRow("test 3") << QByteArray("c5aa8df43f9f837bedb7442f31dcb7b166d38535076f094b85ce3a2e0b4458f7")
                                << QByteArray("fc51cd8e6218a1a38da47ed00230f0580816ed13ba3303ac5deb911548908025")
                                << QByteArray("af82")
                                << QByteArray("6291d657deec24024827e69c3abe01a30ce548a284743a445e3680d7db5ac3ac"
                                              "18ff9b538d16f290ae67f760984dc6594a7c15e9716ed28dc027beceea1ec40a");
    }

    void ed25519Vectors()
    {
        QFETCH(QByteArray, seed);
        QFETCH(QByteArray, publicKey);
        QFETCH(QByteArray, message);
        QFETCH(QByteArray, signature);
        const QByteArray key = QByteArray::fromHex(publicKey);
        const QByteArray bytes = QByteArray::fromHex(message);
        const QByteArray expected = QByteArray::fromHex(signature);

        const QByteArray pem = Ed25519::secretKeyPemFromSeed(QByteArray::fromHex(seed));
        QVERIFY(pem.startsWith("-----BEGIN PRIVATE KEY-----"));
        QCOMPARE(Ed25519::publicKeyOf(pem), key);
        QCOMPARE(Ed25519::sign(pem, bytes), expected);

        QString reason;
        QVERIFY2(Ed25519::verify(key, bytes, expected, &reason), qPrintable(reason));
        QVERIFY(Ed25519::verifyBase64(key, bytes, expected.toBase64() + "\n"));
        // One bit off anywhere: signature, message or key.
        QByteArray flipped = expected;
        flipped[10] = static_cast<char>(flipped.at(10) ^ 1);
        QVERIFY(!Ed25519::verify(key, bytes, flipped));
        QVERIFY(!Ed25519::verify(key, bytes + "x", expected));
        QByteArray otherKey = key;
        otherKey[0] = static_cast<char>(otherKey.at(0) ^ 1);
        QVERIFY(!Ed25519::verify(otherKey, bytes, expected));
    }

    void malformedSignatures_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::newRow("empty") << QByteArray();
        QTest::newRow("not base64") << QByteArray("!!!!");
        QTest::newRow("short") << QByteArray(63, 'x').toBase64();
        QTest::newRow("long") << QByteArray(65, 'x').toBase64();
        QTest::newRow("text around it") << QByteArray("sig: ") + QByteArray(64, 'x').toBase64();
    }

    void malformedSignatures()
    {
        QFETCH(QByteArray, text);
        Ed25519::KeyPair pair;
        QVERIFY(Ed25519::generate(&pair));
        QString reason;
        QVERIFY(!Ed25519::verifyBase64(pair.publicKey, "message", text, &reason));
        QVERIFY(!reason.isEmpty());
    }

    void generatedKeysSignAndVerify()
    {
        Ed25519::KeyPair first;
        Ed25519::KeyPair second;
        QVERIFY(Ed25519::generate(&first));
        QVERIFY(Ed25519::generate(&second));
        QCOMPARE(first.publicKey.size(), Ed25519::kPublicKeySize);
        QVERIFY(first.publicKey != second.publicKey);
        QCOMPARE(Ed25519::publicKeyOf(first.secretKeyPem), first.publicKey);
        const QByteArray message = "{\"version\": \"2.0.0\"}\n";
        const QByteArray signature = Ed25519::sign(first.secretKeyPem, message);
        QVERIFY(Ed25519::verify(first.publicKey, message, signature));
        QVERIFY(!Ed25519::verify(second.publicKey, message, signature));
    }

    void unusableSecretKeys_data()
    {
        QTest::addColumn<QByteArray>("pem");
        QTest::newRow("empty") << QByteArray();
        QTest::newRow("garbage") << QByteArray("-----BEGIN PRIVATE KEY-----\nAAAA\n-----END PRIVATE KEY-----\n");
    }

    void unusableSecretKeys()
    {
        QFETCH(QByteArray, pem);
        QString reason;
        QVERIFY(Ed25519::sign(pem, "x", &reason).isEmpty());
        QVERIFY(!reason.isEmpty());
        QVERIFY(Ed25519::publicKeyOf(pem).isEmpty());
    }
};

UPDATER_TEST_MAIN(TestCrypto)
#include "tst_crypto.moc"
