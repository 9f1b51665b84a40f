// The key store's file on disk, and its keys checked against Debian's adb as a black box:
// the public-key text of a key `adb keygen` wrote, and signatures verified by OpenSSL.
#include "adb/adb_key_store.h"
#include "adb/adb_rsa_key.h"
#include "rsa_check.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <openssl/pem.h>
#include <openssl/x509.h>

#include <sys/stat.h>

using namespace vexmira::adb;

namespace {

mode_t permissionsOf(const QString &path)
{
    struct stat st {};
    if (::stat(QFile::encodeName(path).constData(), &st) != 0)
        return 07777;
    return st.st_mode & 07777;
}

TEST(AdbKeyStoreFile, IsReadableByItsOwnerOnly)
{
    QTemporaryDir dir;
    struct Case {
        const char *what;
        mode_t existing; // 0: no file before the store opens it
    };
    const Case cases[] = {{"a new file in a new folder", 0}, {"a file left readable by all", 0644},
                          {"a file left writable by all", 0666}};
    int n = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const QString path = dir.path() + QStringLiteral("/data%1/Velto").arg(n++);
        if (c.existing) {
            QDir().mkpath(QFileInfo(path).absolutePath());
            QFile f(path);
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
            f.close();
            ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), c.existing), 0);
        }
        AdbKeyStore store(path);
        store.appendKey(AdbRsaKey::generate().toPkcs8());
        EXPECT_EQ(permissionsOf(path), mode_t(0600));
        EXPECT_EQ(store.readKeys().size(), 1u);
        EXPECT_EQ(permissionsOf(path), mode_t(0600));
    }
}

// PEM private key (as adb writes it) to PKCS#8 DER (as the key store keeps it).
QByteArray pemToPkcs8(const QByteArray &pem)
{
    BIO *in = BIO_new_mem_buf(pem.constData(), int(pem.size()));
    EVP_PKEY *key = PEM_read_bio_PrivateKey(in, nullptr, nullptr, nullptr);
    BIO_free(in);
    if (!key)
        return {};
    QByteArray der;
    if (PKCS8_PRIV_KEY_INFO *info = EVP_PKEY2PKCS8(key)) {
        unsigned char *out = nullptr;
        const int len = i2d_PKCS8_PRIV_KEY_INFO(info, &out);
        if (len > 0)
            der = QByteArray(reinterpret_cast<const char *>(out), len);
        OPENSSL_free(out);
        PKCS8_PRIV_KEY_INFO_free(info);
    }
    EVP_PKEY_free(key);
    return der;
}

// Runs Debian's adb on a private home and vendor-key folder and a server address nobody
// listens on; `adb keygen` needs no server, and the test checks that none was started.
class DebianAdb {
public:
    DebianAdb()
    {
        _program = QStandardPaths::findExecutable(QStringLiteral("adb"));
        QTcpServer probe;
        probe.listen(QHostAddress::LocalHost, 0);
        _serverPort = probe.serverPort();
    }
    bool available() const { return !_program.isEmpty(); }

    // Exit code, or -1 when it did not finish.
    int run(const QStringList &arguments, const QString &home)
    {
        QProcess p;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("HOME"), home);
        env.insert(QStringLiteral("ANDROID_USER_HOME"), home + QStringLiteral("/.android"));
        env.insert(QStringLiteral("ADB_VENDOR_KEYS"), home + QStringLiteral("/no-vendor-keys"));
        env.insert(QStringLiteral("ADB_SERVER_SOCKET"), QStringLiteral("tcp:localhost:%1").arg(_serverPort));
        p.setProcessEnvironment(env);
        p.setProcessChannelMode(QProcess::MergedChannels);
        p.start(_program, arguments);
        if (!p.waitForFinished(60000)) {
            p.kill();
            p.waitForFinished();
            return -1;
        }
        _output = p.readAll();
        return p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    }
    const QByteArray &output() const { return _output; }

    bool serverListening() const
    {
        QTcpSocket s;
        s.connectToHost(QHostAddress::LocalHost, _serverPort);
        return s.waitForConnected(1000);
    }

private:
    QString _program;
    quint16 _serverPort = 0;
    QByteArray _output;
};

TEST(AdbKeyStoreCrossCheck, PublicKeyTextMatchesDebianAdbAndSignaturesVerifyWithOpenSsl)
{
    DebianAdb adb;
    if (!adb.available())
        GTEST_SKIP() << "Debian's adb is not installed (scripts/install-deps.sh)";
    QTemporaryDir dir;
    const QString home = dir.path() + QStringLiteral("/home");
    QDir().mkpath(home);
    const QString keyFile = dir.path() + QStringLiteral("/adbkey");
    ASSERT_EQ(adb.run({QStringLiteral("keygen"), keyFile}, home), 0) << adb.output().toStdString();
    EXPECT_FALSE(adb.serverListening()) << "adb keygen started a server";

    QFile priv(keyFile), pub(keyFile + QStringLiteral(".pub"));
    ASSERT_TRUE(priv.open(QIODevice::ReadOnly));
    ASSERT_TRUE(pub.open(QIODevice::ReadOnly));
    const QByteArray der = pemToPkcs8(priv.readAll());
    ASSERT_FALSE(der.isEmpty()) << "adb's private key is not a PEM RSA key";
    const QList<QByteArray> pubFields = pub.readAll().trimmed().split(' ');
    ASSERT_GE(pubFields.size(), 1);

    // Through the key store, as the program would load it.
    AdbKeyStore store(dir.path() + QStringLiteral("/Velto"));
    store.appendKey(der);
    const auto keys = store.readKeys();
    ASSERT_EQ(keys.size(), 1u);
    const AdbRsaKey key = AdbRsaKey::fromPkcs8(keys[0].buffer);

    const QByteArray text = key.publicKeyText(keys[0].name);
    ASSERT_TRUE(text.endsWith('\0'));
    const QList<QByteArray> ourFields = text.chopped(1).split(' ');
    ASSERT_EQ(ourFields.size(), 2);
    EXPECT_EQ(ourFields[0], pubFields[0]);
    EXPECT_EQ(ourFields[1], keys[0].name.toUtf8());
    EXPECT_EQ(QByteArray::fromBase64(pubFields[0]), key.publicKeyBlob());

    // The phone's tokens are 20 random bytes, the size of the SHA-1 digest they stand for.
    for (int round = 0; round < 5; ++round) {
        QByteArray token(20, Qt::Uninitialized);
        for (char &c : token)
            c = char(QRandomGenerator::global()->generate());
        const QByteArray signature = key.signToken(token);
        EXPECT_EQ(signature.size(), 256);
        EXPECT_TRUE(vexmira::adb::test::verifiesAsSha1Signature(keys[0].buffer, token, signature))
            << "token " << token.toHex().toStdString();
    }
    EXPECT_FALSE(adb.serverListening());
}

} // namespace
