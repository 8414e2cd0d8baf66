// What the endpoint sends, chunk by chunk: the password step, then by mode the
// mute state and volume, the device information, or the monitor's figures.
#include "console/ConsoleMode.h"
#include "console/Outgoing.h"
#include "console/ReplyParser.h"
#include "platform/Text.h"
#include "ui/MsgForm.h"
#include "ui/MsgFormParts.h"
#include "ui/Unit1.h"

#include <QLabel>
#include <QTimer>
#include <algorithm>
#include <utility>

using platform::toDisplay;

void TSndTxtForm::TnEmulVT1DataAvailable(QObject *, const char *Buffer, int Len) {
    const std::string_view B = reply::chunkText(Buffer, std::size_t(std::max(Len, 0)));
    const int fam = family();
    if (m_overSsh)
        answerSessionPrompt(B);
    else
        SendPasswordOnce();

    if (ConsoleMode == ModeRemote) {
        const reply::RemoteResult r = reply::parseRemote(B, fam, MuteQueryState);
        if (r.sendMuteQuery)
            Send(console::kMuteNearGet);
        if (r.r1MuteDown)
            VidMute->setChecked(*r.r1MuteDown);
        if (r.r3MuteDown) {
            VidMute->setChecked(*r.r3MuteDown);
            VidMute->setToolTip(toDisplay(r.r3Hint));
        }
        if (r.volume)
            setCaption(LabVolLvl, *r.volume);
    }
    if (ConsoleMode == ModeInfo) {
        if (auto info = reply::parseInfo(B, fam)) {
            setCaption(Label1, info->label1);
            setCaption(LabVidErrRecieve, info->serialCaption);
            setCaption(LabVidErrTrans, info->versionCaption);
            // A reply split over two chunks yields an empty model; it must not
            // erase what the device told us before.
            if (!info->modelText.empty()) {
                TForm1 *m = main();
                m->DeviceList.setField(m->SelectedDevice, ModelText, info->modelText);
                // An endpoint that repeats its reply must not grow the hint
                // without end.
                const std::string tail = " " + info->modelText;
                const std::string hint = m->gridHint();
                if (hint.size() < 1024 && !std::string_view(hint).ends_with(tail))
                    m->appendGridHint(tail);
            }
        }
    }
    if (ConsoleMode == ModeMonitor) {
        if (auto s = reply::parseMonitor(B, fam)) {
            setCaptionSoon(LabVidErrRecieve, s->vidRecv);
            setCaptionSoon(LabVER, s->ver);
            setCaptionSoon(LabVidErrTrans, s->vidTrans);
            setCaptionSoon(LabVET, s->vet);
            if (s->extraRequest)
                Send(console::kAdvnetstats);
            setCaptionSoon(LabAudErrRecieve, s->audRecv);
            setCaptionSoon(LabAER, s->aer);
            setCaptionSoon(LabAudErrTrans, s->audTrans);
            setCaptionSoon(LabAET, s->aet);
            Button1Click();
        }
    }
}

void TSndTxtForm::setCaptionSoon(QLabel *label, const std::string &bytes) {
    label->setProperty("bytes", QByteArray(bytes.data(), qsizetype(bytes.size())));
    if (std::find(m_pendingCaptions.begin(), m_pendingCaptions.end(), label) ==
        m_pendingCaptions.end())
        m_pendingCaptions.emplace_back(label);
    if (!m_captionTimer) {
        m_captionTimer = new QTimer(this);
        m_captionTimer->setSingleShot(true);
        m_captionTimer->setInterval(40);
        connect(m_captionTimer, &QTimer::timeout, this, [this] {
            // The newest bytes win, also when a close has reset them meanwhile.
            for (const QPointer<QLabel> &l : std::exchange(m_pendingCaptions, {})) {
                if (!l)
                    continue;
                const QString text = toDisplay(caption(l));
                if (l->text() != text) {
                    l->setText(text);
                    msgform::fit(l);
                }
            }
        });
    }
    if (!m_captionTimer->isActive())
        m_captionTimer->start();
}
