// The window and FTP over TLS: what the server field says about TLS, the certificate box, the
// certificates the user trusts always, the padlock of an encrypted session.
#include "FormTestSupport.h"

#include "app/ClearTextServers.h"
#include "app/ServerAddress.h"
#include "app/TrustedCertificates.h"
#include "support/RealServers.h"
#include "support/StrippingRelay.h"
#include "support/TestCertificates.h"
#include "support/TestUtil.h"

#include <QAction>
#include <QDir>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <optional>
#include <set>
#include <sys/stat.h>

using namespace apptest;
using testsupport::TestCertificates;

namespace {

struct AddressRow {
    const char* typed;
    const char* host;
    std::optional<QString> port;
    TTlsMode tls;
};

TEST(ServerAddress, SaysHostPortAndWhetherToSpeakTls)
{
    const AddressRow rows[] = {
        {"ftp.exemplo.com.br", "ftp.exemplo.com.br", std::nullopt, tlsIfAvailable},
        {"ftp://ftp.exemplo.com.br", "ftp.exemplo.com.br", std::nullopt, tlsNone},
        {"FTPES://ftp.exemplo.com.br", "ftp.exemplo.com.br", std::nullopt, tlsRequired},
        {"ftps://ftp.exemplo.com.br:990", "ftp.exemplo.com.br", "990", tlsImplicit},
        {"ftp://ana:segredo@ftp.exemplo.com.br:2121/pub/x", "ftp.exemplo.com.br", "2121", tlsNone},
        {"ftpes://[::1]:2121/", "::1", "2121", tlsRequired},
        {"ftp://::1", "::1", std::nullopt, tlsNone},
        {"ftps://servidor:", "servidor", std::nullopt, tlsImplicit},
        // Anything else is a host as it stands, as the field always took it.
        {"http://ftp.exemplo.com.br", "http://ftp.exemplo.com.br", std::nullopt, tlsIfAvailable},
        {" 127.0.0.1", " 127.0.0.1", std::nullopt, tlsIfAvailable},
    };
    for (const AddressRow& row : rows) {
        SCOPED_TRACE(row.typed);
        const app::ServerAddress address = app::ParseServerAddress(QString::fromUtf8(row.typed));
        EXPECT_EQ(address.host, QString::fromUtf8(row.host));
        EXPECT_EQ(address.port, row.port);
        EXPECT_EQ(address.tls, row.tls);
    }
}

const std::string kFingerprintA(64, 'a');
const std::string kFingerprintB = [] {
    std::string text;
    for (int i = 0; i < 32; ++i) text += "0b";
    return text; // no colons, lower case
}();

std::string Canonical(const std::string& text) { return *CanonicalFingerprint(text); }

// The permission bits of a file or directory.
unsigned ModeOf(const std::string& path)
{
    struct stat status {};
    if (::stat(path.c_str(), &status) != 0) return 0;
    return status.st_mode & 07777;
}

TEST(TrustedCertificates, KeepOneCertificatePerServerInTheOrderWritten)
{
    testsupport::TempDir dir;
    const std::string path = dir.File("config/tavolen/certificados-confiaveis");
    const app::TrustedCertificates trusted(QString::fromStdString(path));
    EXPECT_TRUE(trusted.FingerprintsFor("servidor", 21).empty()) << "no file yet";

    ASSERT_EQ(trusted.Trust("Servidor", 21, Canonical(kFingerprintA)), QString());
    ASSERT_EQ(trusted.Trust("outro", 990, Canonical(kFingerprintA)), QString());
    EXPECT_EQ(trusted.FingerprintsFor("SERVIDOR", 21),
              std::vector<std::string>{Canonical(kFingerprintA)});
    EXPECT_TRUE(trusted.FingerprintsFor("servidor", 2121).empty());

    // A new certificate takes the old one's place; the other server's line stays after it.
    ASSERT_EQ(trusted.Trust("servidor", 21, kFingerprintB), QString());
    EXPECT_EQ(trusted.FingerprintsFor("servidor", 21),
              std::vector<std::string>{Canonical(kFingerprintB)});
    EXPECT_EQ(testsupport::ReadFileBytes(path), "servidor 21 " + Canonical(kFingerprintB) +
                                                    "\noutro 990 " + Canonical(kFingerprintA) +
                                                    "\n");
    EXPECT_FALSE(trusted.Trust("servidor", 21, "not a fingerprint").isEmpty());

    // Whom the user trusts is nobody else's business.
    EXPECT_EQ(ModeOf(path), 0600);
    EXPECT_EQ(ModeOf(QFileInfo(QString::fromStdString(path)).absolutePath().toStdString()), 0700);
}

// A file that cannot be read or holds what is not an entry is never rewritten: that would drop
// every other server in it. Trust says where the file is and why.
TEST(TrustedCertificates, LeaveAFileTheyCannotReadAsItIs)
{
    testsupport::TempDir dir;
    const std::string path = dir.File("certificados-confiaveis");
    const app::TrustedCertificates trusted(QString::fromStdString(path));
    const std::string unparsable = "servidor 21 " + Canonical(kFingerprintA) + "\nlixo\n";
    testsupport::WriteFileBytes(path, unparsable);
    const QString problem = trusted.Trust("novo", 21, kFingerprintB);
    EXPECT_TRUE(problem.contains(QString::fromStdString(path)) && problem.contains("line 2"))
        << problem.toStdString();
    EXPECT_EQ(testsupport::ReadFileBytes(path), unparsable);
    EXPECT_EQ(trusted.FingerprintsFor("servidor", 21),
              std::vector<std::string>{Canonical(kFingerprintA)});

    // In the place of the file, something that cannot be read as one.
    const std::string folder = dir.File("pasta");
    ASSERT_TRUE(QDir().mkpath(QString::fromStdString(folder + "/dentro")));
    const app::TrustedCertificates unreadable(QString::fromStdString(folder));
    EXPECT_TRUE(
        unreadable.Trust("novo", 21, kFingerprintB).contains(QString::fromStdString(folder)));
    EXPECT_TRUE(QFileInfo(QString::fromStdString(folder + "/dentro")).isDir());
}

// Sets an environment variable for as long as it lives.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const std::optional<std::string>& value) : name_(name)
    {
        if (const char* old = std::getenv(name)) old_ = old;
        if (value)
            ::setenv(name, value->c_str(), 1);
        else
            ::unsetenv(name);
    }
    ~ScopedEnv()
    {
        if (old_)
            ::setenv(name_, old_->c_str(), 1);
        else
            ::unsetenv(name_);
    }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    const char* name_;
    std::optional<std::string> old_;
};

TEST(TrustedCertificates, LiveInTheConfigurationDirectory)
{
    const QString home = QDir::homePath();
    const std::pair<std::optional<std::string>, QString> rows[] = {
        {"/tmp/config", "/tmp/config/tavolen/certificados-confiaveis"},
        {std::nullopt, home + "/.config/tavolen/certificados-confiaveis"},
        {"relative/config", home + "/.config/tavolen/certificados-confiaveis"},
    };
    for (const auto& [xdg, path] : rows) {
        const ScopedEnv env("XDG_CONFIG_HOME", xdg);
        EXPECT_EQ(app::TrustedCertificates::DefaultPath(), path);
    }
}

QAction* Padlock(const TForm1& form)
{
    for (QAction* action : form.servidor->actions())
        if (action->objectName() == "conexaoCriptografada") return action;
    return nullptr;
}

// The window against vsftpd that requires TLS, with a certificate from an authority the system
// does not know: the user is asked, and "Confiar sempre" is remembered.
class TlsFormTest : public FormTest {
protected:
    void SetUp() override
    {
        TAVOLEN_REQUIRE(testsupport::VsftpdServer::Available(), "vsftpd (as root)");
        TAVOLEN_REQUIRE(TestCertificates::Available(), "the openssl command");
        env_.emplace("XDG_CONFIG_HOME", config_.Path());
        FormTest::SetUp();
        server_.UseTls({testsupport::FtpsMode::Explicit, TestCertificates::Shared().Server()});
        ASSERT_TRUE(server_.Start());
        testsupport::WriteFileBytes(server_.Root() + "/f.bin",
                                    testsupport::AllByteValuesWithCrLf());
    }
    void LoginAnonymously()
    {
        form->servidor->setText(QStringLiteral("ftpes://127.0.0.1"));
        form->portas->setText(QString::number(server_.Port()));
        form->Button9->click();
    }
    std::vector<std::string> Trusted() const
    {
        return app::TrustedCertificates().FingerprintsFor("127.0.0.1", server_.Port());
    }

    testsupport::TempDir config_;
    std::optional<ScopedEnv> env_;
    testsupport::VsftpdServer server_;
};

TEST_F(TlsFormTest, AsksAboutTheCertificateAndRemembersTheAnswer)
{
    const std::string fingerprint =
        TestCertificates::FingerprintOf(TestCertificates::Shared().Server());

    // Cancelar: nothing of the login goes out, and no error box follows the user's own answer.
    boxes.choices = {"Cancelar"};
    LoginAnonymously();
    ASSERT_EQ(boxes.seen.size(), 1u);
    const SeenBox asked = boxes.seen[0];
    EXPECT_EQ(asked.title, "Tavolen");
    EXPECT_TRUE(asked.buttons.contains("Confiar sempre") &&
                asked.buttons.contains("Confiar desta vez") && asked.buttons.contains("Cancelar"))
        << asked.buttons.join('|').toStdString();
    for (const char* part : {"127.0.0.1:", "não pôde ser verificado", "Emitido para: ",
                             "Emitido por: ", "Válido de ", "autoridade que não é confiável"})
        EXPECT_TRUE(asked.text.contains(QString::fromUtf8(part))) << part;
    EXPECT_TRUE(asked.text.contains(QString::fromStdString(fingerprint)));
    EXPECT_FALSE(asked.text.contains("MUDOU"));
    EXPECT_FALSE(form->VaskFTP1->Connected);
    EXPECT_EQ(Padlock(*form), nullptr);
    EXPECT_EQ(server_.Log().find("FTP command: Client \"127.0.0.1\", \"USER"), std::string::npos)
        << server_.Log();

    // Confiar sempre: logged in and listed over TLS, the padlock shown, the certificate kept.
    boxes.choices = {"Confiar sempre"};
    LoginAnonymously();
    ASSERT_EQ(boxes.seen.size(), 2u);
    ASSERT_TRUE(form->VaskFTP1->Connected);
    EXPECT_EQ(Status(*form), "Conectado à ftpes://127.0.0.1");
    EXPECT_TRUE(LogLines(*form).join('|').contains("f.bin"));
    ASSERT_NE(Padlock(*form), nullptr);
    EXPECT_EQ(Padlock(*form)->toolTip(), QStringLiteral("Conexão criptografada (TLS 1.3)"));
    EXPECT_EQ(Trusted(), std::vector<std::string>{fingerprint});
    const std::string local = config_.File("f.bin");
    form->Edit1->setText(QStringLiteral("f.bin"));
    form->Edit2->setText(QString::fromStdString(local));
    form->Button2->click();
    EXPECT_EQ(testsupport::ReadFileBytes(local), testsupport::AllByteValuesWithCrLf());
    form->Button1->click();
    EXPECT_EQ(Padlock(*form), nullptr);

    // Remembered: no question the next time.
    LoginAnonymously();
    EXPECT_TRUE(form->VaskFTP1->Connected);
    EXPECT_EQ(boxes.seen.size(), 2u);
    form->Button1->click();

    // Another certificate remembered for this server: the box warns that it changed.
    const std::string other =
        TestCertificates::FingerprintOf(TestCertificates::Shared().SelfSigned());
    ASSERT_EQ(app::TrustedCertificates().Trust("127.0.0.1", server_.Port(), other), QString());
    boxes.choices = {"Confiar desta vez"};
    LoginAnonymously();
    ASSERT_EQ(boxes.seen.size(), 3u);
    EXPECT_TRUE(boxes.seen[2].text.contains("MUDOU"));
    EXPECT_TRUE(form->VaskFTP1->Connected);
    EXPECT_EQ(Trusted(), std::vector<std::string>{other}) << "trusted this time only";
    for (const SeenBox& box : boxes.seen)
        EXPECT_NE(box.buttons, QStringList{"OK"}) << "an error box";
}

// Someone between the window and the server strips AUTH TLS from some of the folder's sessions:
// none of them sends anything of the login, and the status line says they were refused and why.
// The folder arrives over the sessions that kept the window's TLS; with none such, the run fails.
TEST_F(TlsFormTest, FolderSessionsStrippedOfTlsAreRefusedAndSaidSo)
{
    ASSERT_TRUE(QDir().mkpath(QString::fromStdString(server_.Root() + "/pasta")));
    for (int i = 0; i < 8; ++i)
        testsupport::WriteFileBytes(server_.Root() + "/pasta/f" + std::to_string(i),
                                    std::string(1000 + i, 'a'));
    struct Row {
        std::set<int> stripped; // the window's own session is the first
        bool arrives;
        const char* summary;
    };
    const Row rows[] = {
        {{3, 4, 5},
         true,
         "; 3 sessões recusadas por não ter o TLS e o certificado da sessão da janela"},
        {{2, 3, 4, 5, 6},
         false,
         "; 1 sessão recusada por não ter o TLS e o certificado da sessão da janela"},
    };
    // One for the whole test: it stays connected to the status line as long as the window lives.
    StatusHistory history(form->StatusBar1);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.stripped.size());
        testsupport::StrippingRelay relay(server_.Port(), row.stripped);
        relay.Start();
        boxes.choices = {"Confiar desta vez"};
        boxes.seen.clear();
        form->servidor->setText(QStringLiteral("ftpes://127.0.0.1"));
        form->portas->setText(QString::number(relay.Port()));
        form->Button9->click();
        ASSERT_TRUE(form->VaskFTP1->Connected);

        history.texts.clear();
        const std::string local = config_.File("baixada" + std::to_string(row.stripped.size()));
        form->Edit1->setText(QStringLiteral("pasta/"));
        form->Edit2->setText(QString::fromStdString(local));
        form->Button2->click();
        for (int i = 0; i < 8; ++i) {
            const std::string file = local + "/f" + std::to_string(i);
            if (row.arrives)
                EXPECT_EQ(testsupport::ReadFileBytes(file), std::string(1000 + i, 'a')) << i;
            else
                EXPECT_FALSE(QFileInfo::exists(QString::fromStdString(file))) << i;
        }
        EXPECT_GE(relay.Sessions(), row.arrives ? 5 : 2);
        for (const std::string& line : relay.StrippedLines()) {
            EXPECT_EQ(line.find("USER"), std::string::npos) << line;
            EXPECT_EQ(line.find("PASS"), std::string::npos) << line;
        }
        EXPECT_TRUE(history.texts.contains(QStringLiteral(
            "Atenção: uma sessão a mais foi recusada por não ter o TLS e o certificado da sessão "
            "da janela: TLS refused by the server: 500 AUTH not understood.")))
            << history.texts.join('|').toStdString();
        EXPECT_TRUE(Status(*form).endsWith(QString::fromUtf8(row.summary)))
            << Status(*form).toStdString();
        EXPECT_EQ(boxes.Errors().size(), row.arrives ? 0u : 1u);
        form->Button1->click();
    }
}

// Over implicit TLS the folder's sessions speak TLS from the first byte too, as the window's own
// does: an "AUTH TLS" in clear would be no FTP to such a server, and the folder would not move.
TEST_F(TlsFormTest, FolderOverImplicitTlsArrives)
{
    testsupport::VsftpdServer implicit;
    implicit.UseTls({testsupport::FtpsMode::Implicit, TestCertificates::Shared().Server()});
    ASSERT_TRUE(implicit.Start());
    ASSERT_TRUE(QDir().mkpath(QString::fromStdString(implicit.Root() + "/pasta")));
    for (int i = 0; i < 6; ++i)
        testsupport::WriteFileBytes(implicit.Root() + "/pasta/f" + std::to_string(i),
                                    std::string(500 + i, 'b'));
    boxes.choices = {"Confiar desta vez"};
    form->servidor->setText(QStringLiteral("ftps://127.0.0.1"));
    form->portas->setText(QString::number(implicit.Port()));
    form->Button9->click();
    ASSERT_TRUE(form->VaskFTP1->Connected);

    const std::string local = config_.File("implicita");
    form->Edit1->setText(QStringLiteral("pasta/"));
    form->Edit2->setText(QString::fromStdString(local));
    form->Button2->click();
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(testsupport::ReadFileBytes(local + "/f" + std::to_string(i)),
                  std::string(500 + i, 'b'))
            << i << ": " << Status(*form).toStdString();
    EXPECT_TRUE(Status(*form).startsWith(QStringLiteral("Pasta transferida: 6 arquivos")))
        << Status(*form).toStdString();
    EXPECT_TRUE(boxes.Errors().empty());
}

// A server that refuses AUTH TLS: before the user's name and password go out readable, the
// window asks; "Cancelar" sends neither and is no error, and a server the user agreed to for good
// is not asked about again.
TEST_F(FormTest, AsksBeforeLoggingInWithoutEncryption)
{
    testsupport::ScriptedFtpServer server;
    GreetWithoutTls(server).Expect("QUIT").Reply("221 tchau").NextSession();
    ScriptWindowLogin(server).ActiveListing("a.bin\r\n");
    server.Start();
    StatusHistory history(form->StatusBar1);
    boxes.choices = {"Cancelar"};
    form->servidor->setText(QStringLiteral("127.0.0.1"));
    form->portas->setText(QString::number(server.Port()));
    form->Edit5->setText(QStringLiteral("u"));
    form->Edit6->setText(QStringLiteral("p"));
    form->Button3->click();
    ASSERT_EQ(boxes.seen.size(), 1u);
    const SeenBox asked = boxes.seen[0];
    EXPECT_EQ(asked.title, "Tavolen");
    // Anything else (an error box) means nobody was asked: the rest would only wait.
    ASSERT_EQ(asked.buttons, (QStringList{"Continuar sem criptografia", "Cancelar"}));
    EXPECT_TRUE(asked.text.contains(QStringLiteral("127.0.0.1:%1").arg(server.Port())));
    EXPECT_TRUE(asked.text.contains(QStringLiteral("não oferece criptografia")));
    EXPECT_FALSE(form->VaskFTP1->Connected);
    EXPECT_TRUE(boxes.Errors().empty()) << "the user's own answer";
    EXPECT_TRUE(history.texts.contains(QStringLiteral("A conexão falhou")));

    ASSERT_EQ(app::ClearTextServers().Allow("127.0.0.1", server.Port()), QString());
    form->Button3->click();
    EXPECT_TRUE(form->VaskFTP1->Connected);
    EXPECT_EQ(boxes.seen.size(), 1u) << "not asked again";
    // Fewer lines than three when the question was skipped and the login went on.
    std::vector<std::string> lines = server.ReceivedLines();
    lines.resize(std::min<size_t>(lines.size(), 3));
    EXPECT_EQ(lines, (std::vector<std::string>{"AUTH TLS", "QUIT", "AUTH TLS"}));
    EXPECT_TRUE(server.Verify());
}

// A server whose certificate the user trusts always has spoken TLS: when it answers AUTH with a
// refusal, someone in between may be after the password. Nothing of the login goes out, and the
// error says what changed.
TEST_F(FormTest, TrustedServerThatStopsOfferingTlsGetsNoLogin)
{
    testsupport::ScriptedFtpServer server;
    GreetWithoutTls(server).Expect("QUIT").Reply("221 tchau");
    server.Start();
    ASSERT_EQ(app::TrustedCertificates().Trust("127.0.0.1", server.Port(), kFingerprintB),
              QString());
    ConnectTo(server.Port(), QStringLiteral("u"), QStringLiteral("p"));
    EXPECT_FALSE(form->VaskFTP1->Connected);
    ASSERT_EQ(boxes.Errors().size(), 1u);
    EXPECT_TRUE(boxes.Errors()[0].text.contains(QStringLiteral("já ofereceu criptografia")))
        << boxes.Errors()[0].text.toStdString();
    EXPECT_EQ(boxes.seen.size(), 1u) << "no question about going on in clear";
    EXPECT_EQ(server.ReceivedLines(), (std::vector<std::string>{"AUTH TLS", "QUIT"}));
    EXPECT_TRUE(server.Verify());
}

// A refused connection shows only where it was going and its failure; no error text of the
// attempt flashes in between.
TEST_F(FormTest, RefusedConnectionShowsOnlyItsFailure)
{
    const uint16_t closedPort = testsupport::FreeLoopbackPort();
    StatusHistory history(form->StatusBar1);
    ConnectTo(closedPort, QStringLiteral("u"), QStringLiteral("p"));
    EXPECT_EQ(history.texts,
              (QStringList{QStringLiteral("Conectando a 127.0.0.1:%1…").arg(closedPort),
                           QStringLiteral("A conexão falhou")}));
    EXPECT_EQ(Status(*form), QStringLiteral("A conexão falhou"));
}

// "ftp://" is the window's plain FTP: no AUTH TLS, and the URL's port instead of the field's.
TEST_F(FormTest, FtpUrlSpeaksPlainFtpOnItsOwnPort)
{
    testsupport::ScriptedFtpServer server;
    server.Reply("220 pronto")
        .Expect("USER u")
        .Reply("230 entrou")
        .NoFeatures()
        .Expect("PWD")
        .Reply("257 \"/\" is the current directory")
        .ActiveListing("a.bin\r\n");
    server.Start();
    form->servidor->setText(QStringLiteral("ftp://127.0.0.1:%1/pub").arg(server.Port()));
    form->portas->setText(QStringLiteral("1"));
    form->Edit5->setText(QStringLiteral("u"));
    form->Edit6->setText(QStringLiteral("p"));
    form->Button3->click();
    EXPECT_TRUE(form->VaskFTP1->Connected);
    EXPECT_EQ(LogLines(*form), QStringList{"a.bin"});
    EXPECT_EQ(Padlock(*form), nullptr);
    EXPECT_TRUE(server.Verify());
}

} // namespace
