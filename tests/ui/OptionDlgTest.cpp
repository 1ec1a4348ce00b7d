/*
 * Checks the options dialog against the document it edits. A dialog is either opened through the
 * view's OnOptions() or built directly on m_doc, and its controls are fetched by id. There is no
 * apply step: a change in a field is read back and stored at once, the brush sizes in the document
 * and the segmentation parameters in context->params. Tests therefore change a control and look at
 * m_doc right after, and OK and Cancel only decide whether the dialog closes.
 */
#include <QComboBox>
#include <QLineEdit>
#include <QRadioButton>
#include <QTest>

#include "UiTestSupport.h"
#include "app/ui/LumeronView.h"
#include "app/ui/MainFrame.h"
#include "app/ui/OptionDlg.h"

namespace {

// The cast gives null when the id belongs to another kind of control, and the callers use the
// result unchecked, so the id must name a line edit.
QLineEdit* Edit(OptionDlg* dlg, int id)
{
    return qobject_cast<QLineEdit*>(dlg->Control(id));
}

QRadioButton* Radio(OptionDlg* dlg, int id)
{
    return qobject_cast<QRadioButton*>(dlg->Control(id));
}

QComboBox* EdgeWeight(OptionDlg* dlg)
{
    return qobject_cast<QComboBox*>(dlg->Control(IDC_EDGE_WEIGHT));
}

// Replaces a field's text the way a user does: select all, type.
void Type(OptionDlg* dlg, int id, const QString& text)
{
    // Clearing and typing cause a change for every step: "150" reaches the dialog as "", "1", "15"
    // and "150". A plain setText("150") causes just one, which is why tests pick between the two
    // on purpose.
    QLineEdit* edit = Edit(dlg, id);
    edit->selectAll();
    edit->del();
    QTest::keyClicks(edit, text);
}

} // namespace

class OptionDlgTest : public UiTest {
protected:
    CMainFrame m_frame;
    // A reference into the window, so m_frame has to be declared before it. It stays good when a
    // frame is opened, as only the context inside the document is replaced.
    CLumeronDoc& m_doc = m_frame.Document();
};

TEST_F(OptionDlgTest, ShowsTheDefaults)
{
    OptionDlg* dlg = m_frame.View()->OnOptions();
    ASSERT_TRUE(dlg->isVisible());
    // Not modal, so the user can go on drawing in the main window while the options are open.
    EXPECT_FALSE(dlg->isModal());
    EXPECT_EQ(dlg->windowTitle(), "Segmentation options");
    EXPECT_TRUE(Radio(dlg, IDC_FAST_MODE)->isChecked());
    EXPECT_FALSE(Radio(dlg, IDC_ACCURATE_MODE)->isChecked());

    // The three disabled rows are the fields that only GrabCut opens; the mode test below checks
    // them again after each click.
    const struct {
        int id;
        const char* text;
        bool enabled;
    } fields[] = {
        {IDC_FG_GAUSSIANS, "5", false},     {IDC_BG_GAUSSIANS, "5", false},
        {IDC_LAMBDA, "50", false},          {IDC_BETA, "3", true},
        {IDC_FOREGROUND_SIZE, "6", true},   {IDC_BACKGROUND_SIZE, "6", true},
        {IDC_HARD_BOUNDARY_SIZE, "3", true}, {IDC_SOFT_BOUNDARY_SIZE, "4", true},
    };
    for (const auto& f : fields) {
        SCOPED_TRACE(f.id);
        EXPECT_EQ(Edit(dlg, f.id)->text(), f.text);
        EXPECT_EQ(Edit(dlg, f.id)->isEnabled(), f.enabled);
    }
    EXPECT_EQ(EdgeWeight(dlg)->currentText(), "Color only");
    EXPECT_EQ(EdgeWeight(dlg)->count(), 2);
    EXPECT_EQ(EdgeWeight(dlg)->itemText(1), "Color and prior");
    // Random walks is the default method: its fields are open, GrabCut's greyed.
    EXPECT_TRUE(EdgeWeight(dlg)->isEnabled());
    for (int id : {IDC_GRAB_CUT, IDC_RANDOM_WALKS})
        EXPECT_TRUE(Radio(dlg, id)->isEnabled()) << id;
    EXPECT_FALSE(Radio(dlg, IDC_GRAB_CUT)->isChecked());
    EXPECT_TRUE(Radio(dlg, IDC_RANDOM_WALKS)->isChecked());
    EXPECT_TRUE(Radio(dlg, IDC_FAST_MODE)->isEnabled());
    EXPECT_TRUE(dlg->ValidationMessage().isEmpty());
}

TEST_F(OptionDlgTest, ShowsTheCurrentParameters)
{
    const struct {
        int32_t edgeWeightType;
        // The list runs against the stored numbers: 1 is shown at index 1 and 2 at index 0. A
        // value the list does not know, such as 7, must show no selection rather than a wrong one.
        int comboIndex;
    } cases[] = {{1, 1}, {2, 0}, {7, -1}};
    // Fractions tell cutting from rounding: rounding would show 51 and 13 instead of 50 and 12.
    m_doc.context->params.lambda = 50.7;
    m_doc.context->params.beta = 12.9;
    m_doc.context->params.accurateMode = 1;
    m_doc.softBoundarySize = 9;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.edgeWeightType);
        m_doc.context->params.edgeWeightType = c.edgeWeightType;
        // Built inside the loop, since the dialog takes over the parameters when it is
        // constructed.
        OptionDlg dlg(m_doc);
        EXPECT_EQ(EdgeWeight(&dlg)->currentIndex(), c.comboIndex);
        EXPECT_EQ(Edit(&dlg, IDC_LAMBDA)->text(), "50") << "the fraction is cut off";
        EXPECT_EQ(Edit(&dlg, IDC_BETA)->text(), "12");
        EXPECT_EQ(Edit(&dlg, IDC_SOFT_BOUNDARY_SIZE)->text(), "9");
        EXPECT_TRUE(Radio(&dlg, IDC_ACCURATE_MODE)->isChecked());
        EXPECT_FALSE(Radio(&dlg, IDC_FAST_MODE)->isChecked());
        EXPECT_EQ(m_doc.context->params.edgeWeightType, c.edgeWeightType) << "showing changes nothing";
        // Filling a line edit signals a change like any other. Were that stored, the 50 on display
        // would overwrite the 50.7 in the document.
        EXPECT_EQ(m_doc.context->params.lambda, 50.7);
    }
}

TEST_F(OptionDlgTest, EdgeWeightListStoresTheReversedValues)
{
    OptionDlg dlg(m_doc);
    // Index 1 goes first: the default already stands at index 0, and a QComboBox signals nothing
    // when the same index is set again.
    EdgeWeight(&dlg)->setCurrentIndex(1);
    EXPECT_EQ(m_doc.context->params.edgeWeightType, 1) << "\"Color and prior\" stores 1";
    EdgeWeight(&dlg)->setCurrentIndex(0);
    EXPECT_EQ(m_doc.context->params.edgeWeightType, 2) << "\"Color only\" stores 2";
    EdgeWeight(&dlg)->setCurrentIndex(-1);
    EXPECT_EQ(m_doc.context->params.edgeWeightType, 2) << "no selection leaves it";
}

TEST_F(OptionDlgTest, EditsWriteStraightIntoTheDocument)
{
    OptionDlg dlg(m_doc);
    Type(&dlg, IDC_FOREGROUND_SIZE, "8");
    Type(&dlg, IDC_BACKGROUND_SIZE, "10");
    // 0 here and 100 in the next line are the ends of the brush range, and both must be accepted.
    Type(&dlg, IDC_HARD_BOUNDARY_SIZE, "0");
    Type(&dlg, IDC_SOFT_BOUNDARY_SIZE, "100");
    EXPECT_EQ(m_doc.currentStroke.width, 8);
    // The eraser has no field of its own; it follows the foreground size.
    EXPECT_EQ(m_doc.ToolWidth(Eraser), 8);
    EXPECT_EQ(m_doc.backgroundSize, 10);
    EXPECT_EQ(m_doc.hardBoundarySize, 0);
    EXPECT_EQ(m_doc.softBoundarySize, 100);

    // The parameter edits are disabled in use, but their handlers still store.
    Edit(&dlg, IDC_FG_GAUSSIANS)->setText("7");
    // setText also changes a disabled edit, whereas typed keys would not get through to it. The
    // values 1000 here and 0 for beta must pass without a message.
    Edit(&dlg, IDC_BG_GAUSSIANS)->setText("1000");
    Edit(&dlg, IDC_LAMBDA)->setText("20");
    Edit(&dlg, IDC_BETA)->setText("0");
    const SegmentParams& p = m_doc.context->params;
    EXPECT_EQ(p.fgGaussians, 7);
    EXPECT_EQ(p.bgGaussians, 1000);
    EXPECT_EQ(p.lambda, 20.0);
    EXPECT_EQ(p.beta, 0.0);
    EXPECT_TRUE(dlg.ValidationMessage().isEmpty());
}

TEST_F(OptionDlgTest, RejectsValuesOutOfRangeAndKeepsTheOldOnes)
{
    OptionDlg dlg(m_doc);
    // Pasted at once: refused, the size stays.
    Edit(&dlg, IDC_SOFT_BOUNDARY_SIZE)->setText("150");
    // 4 is the default, so the refused 150 was neither stored nor cut down to 100.
    EXPECT_EQ(m_doc.softBoundarySize, 4);
    EXPECT_EQ(dlg.ValidationMessage(), "Please enter an integer between 0 and 100.");
    // Typed key by key, every change is read back: 1 and 15 are taken, 150 is not.
    Type(&dlg, IDC_SOFT_BOUNDARY_SIZE, "150");
    EXPECT_EQ(m_doc.softBoundarySize, 15);
    EXPECT_FALSE(dlg.ValidationMessage().isEmpty());
    Type(&dlg, IDC_SOFT_BOUNDARY_SIZE, "4");
    EXPECT_TRUE(dlg.ValidationMessage().isEmpty());

    // The brush fields let a letter in and complain on read-back, with a message other than the
    // one for the range.
    Type(&dlg, IDC_HARD_BOUNDARY_SIZE, "2x");
    EXPECT_EQ(m_doc.hardBoundarySize, 2) << "2 was stored before the x";
    EXPECT_EQ(dlg.ValidationMessage(), "Please enter an integer.");
    // Made valid again before going on, because a field left bad would block the storing of all
    // the changes that follow.
    Type(&dlg, IDC_HARD_BOUNDARY_SIZE, "1");

    // The parameter fields take digits only; their range is checked on read-back.
    QString text = "12a";
    // validate() takes both arguments by reference, hence the named variables. Invalid means the
    // edit refuses the key, so no read-back is needed for letters.
    int pos = 0;
    EXPECT_EQ(Edit(&dlg, IDC_LAMBDA)->validator()->validate(text, pos), QValidator::Invalid);
    // 1001 consists of digits only, so it is the range check that refuses it. Lambda then still
    // has the value of a default SegmentParams.
    Edit(&dlg, IDC_LAMBDA)->setText("1001");
    EXPECT_EQ(m_doc.context->params.lambda, SegmentParams{}.lambda);
    EXPECT_EQ(dlg.ValidationMessage(), "Please enter an integer between 0 and 1000.");
    Edit(&dlg, IDC_LAMBDA)->setText("50");

    // Read-back goes 1003, 1002, 1004, 1008, 1011, 1012, 1014, 1013 and stops at the
    // first bad field: while one is bad no change is stored, wherever it comes in the order.
    const int bad[] = {IDC_BG_GAUSSIANS, IDC_SOFT_BOUNDARY_SIZE};
    for (int id : bad) {
        SCOPED_TRACE(id);
        const QString good = Edit(&dlg, id)->text();
        // An empty field counts as bad. The 9 typed next is a good size by itself but is not
        // stored, so the width stays at its default of 6.
        Edit(&dlg, id)->setText("");
        Type(&dlg, IDC_FOREGROUND_SIZE, "9");
        EXPECT_EQ(m_doc.currentStroke.width, 6);
        // The form is good again and still shows 9 for the foreground, yet the width stays 6:
        // repairing one field does not make up for changes refused before.
        Edit(&dlg, id)->setText(good);
        EXPECT_EQ(m_doc.currentStroke.width, 6) << "only the edited field's target is stored";
        // Brings field and document back into agreement for the next round.
        Type(&dlg, IDC_FOREGROUND_SIZE, "6");
    }
}

TEST_F(OptionDlgTest, OkClosesOnlyAfterAGoodReadBackAndCancelUndoesNothing)
{
    m_frame.show();
    OptionDlg* dlg = m_frame.View()->OnOptions();
    // An empty beta makes the read-back fail, so OK must keep the dialog open with its message
    // showing.
    Edit(dlg, IDC_BETA)->setText("");
    QTest::mouseClick(dlg->Control(IDC_OK), Qt::LeftButton);
    EXPECT_TRUE(dlg->isVisible());
    EXPECT_FALSE(dlg->ValidationMessage().isEmpty());
    Edit(dlg, IDC_BETA)->setText("4");
    QTest::mouseClick(dlg->Control(IDC_OK), Qt::LeftButton);
    EXPECT_FALSE(dlg->isVisible());

    OptionDlg* other = m_frame.View()->OnOptions();
    Type(other, IDC_BACKGROUND_SIZE, "12");
    QTest::mouseClick(other->Control(IDC_CANCEL), Qt::LeftButton);
    EXPECT_FALSE(other->isVisible());
    // The 12 was stored while it was being typed, so Cancel has nothing to take back; the beta
    // confirmed in the first dialog also stays.
    EXPECT_EQ(m_doc.backgroundSize, 12);
    EXPECT_EQ(m_doc.context->params.beta, 4.0);
}

TEST_F(OptionDlgTest, ModeRadiosSetTheMethodAndMode)
{
    OptionDlg dlg(m_doc);
    dlg.show();
    // Set past the dialog, so that the 1 expected below can only have come from the click.
    m_doc.context->params.method = 0;
    Radio(&dlg, IDC_ACCURATE_MODE)->click();
    EXPECT_EQ(m_doc.context->params.method, 1);
    EXPECT_EQ(m_doc.context->params.accurateMode, 1);
    EXPECT_FALSE(Radio(&dlg, IDC_FAST_MODE)->isChecked());
    // A failed read-back does not stop the mode change.
    Edit(&dlg, IDC_BETA)->setText("");
    Radio(&dlg, IDC_FAST_MODE)->click();
    EXPECT_TRUE(Radio(&dlg, IDC_FAST_MODE)->isChecked());
    EXPECT_EQ(m_doc.context->params.accurateMode, 0);

    // Each choice sets the method (and mode) and opens that method's fields only;
    // a mode click from GrabCut comes back to random walks.
    const struct {
        // The order of the rows matters. GrabCut leaves accurateMode as it finds it: 0 in the
        // first row, after the click on the fast mode above, and 1 in the later rows, after the
        // accurate mode was chosen.
        int radio;
        int method;
        int accurateMode;
        bool grabCutFields;
    } methods[] = {{IDC_GRAB_CUT, 0, 0, true},
                   {IDC_ACCURATE_MODE, 1, 1, false},
                   {IDC_GRAB_CUT, 0, 1, true},
                   {IDC_RANDOM_WALKS, 1, 1, false},
                   {IDC_GRAB_CUT, 0, 1, true},
                   {IDC_FAST_MODE, 1, 0, false}};
    // Beta is still empty from above, so each of these clicks also has to work while the read-back
    // fails.
    for (const auto& m : methods) {
        SCOPED_TRACE(m.radio);
        Radio(&dlg, m.radio)->click();
        EXPECT_EQ(m_doc.context->params.method, m.method);
        EXPECT_EQ(m_doc.context->params.accurateMode, m.accurateMode);
        // One method button and one mode button are down at the same time, so the four radios
        // cannot form a single exclusive group.
        EXPECT_TRUE(Radio(&dlg, m.method == 0 ? IDC_GRAB_CUT : IDC_RANDOM_WALKS)->isChecked());
        EXPECT_TRUE(Radio(&dlg, m.accurateMode == 0 ? IDC_FAST_MODE : IDC_ACCURATE_MODE)->isChecked());
        for (int id : {IDC_FG_GAUSSIANS, IDC_BG_GAUSSIANS, IDC_LAMBDA})
            EXPECT_EQ(dlg.Control(id)->isEnabled(), m.grabCutFields) << id;
        for (int id : {IDC_EDGE_WEIGHT, IDC_BETA})
            EXPECT_EQ(dlg.Control(id)->isEnabled(), !m.grabCutFields) << id;
    }
}

TEST_F(OptionDlgTest, SeveralDialogsEditTheContextOfTheMoment)
{
    m_frame.show();
    OptionDlg* first = m_frame.View()->OnOptions();
    OptionDlg* second = m_frame.View()->OnOptions();
    // Each call opens another dialog instead of raising the one already there.
    EXPECT_NE(first, second);
    EXPECT_TRUE(first->isVisible());
    EXPECT_TRUE(second->isVisible());

    // A frame opened while the dialogs are up replaces the context; later changes reach the new one.
    const QString path = WriteFrame("seq", 0, SquareFrame());
    // A dialog that held on to the context it was opened with would from here on write into one
    // the document no longer uses.
    ASSERT_TRUE(m_frame.OpenFile(path));
    Edit(first, IDC_LAMBDA)->setText("30");
    EdgeWeight(second)->setCurrentIndex(1);
    // Still 30 after the second dialog's change, although lambda was never edited there: a change
    // stores its own target and leaves the rest alone.
    EXPECT_EQ(m_doc.context->params.lambda, 30.0);
    EXPECT_EQ(m_doc.context->params.edgeWeightType, 1);
}
