// Material input: stored material commands become the material table, with
// defaults, derived moduli, checks and the run-report echo.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "solver/store/database.h"
#include "solver/report/error.h"
#include "solver/report/file_names.h"
#include "solver/store/globals.h"
#include "solver/report/attention_log.h"
#include "solver/util/curve_input.h"
#include "solver/report/info.h"
#include "solver/deck/keyword.h"
#include "solver/materials/mat_history_info.h"
#include "solver/materials/mat_input.h"
#include "solver/report/messages.h"
#include "solver/expr/parser.h"
#include "solver/deck/zellib.h"

namespace fs = std::filesystem;

namespace {

// Writes small keyword decks, runs them through the deck reader and init_mat_data, and checks the
// material table, the run report, the attention log and the stop messages that result. The path is
// the same in the deck tests: read or read_text merges and reads the deck and sets its unit
// factors, then init_mat_data fills the records and writes the echo. Tests whose materials name
// existing curves call init_load_curve in between. All results sit in global blocks and database
// segments, so the fixture releases and resets them on both sides of a test, and slot and report
// are the windows onto them.
std::string read_file(const fs::path& p) {
    std::ifstream in(p);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

class MaterialInput : public ::testing::Test {
protected:
    void SetUp() override {
        db_release_all();
        reset_global_blocks();
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        // The process id and the test name keep the folders of parallel test processes apart, so
        // one teardown cannot delete the files of another run.
        dir_ = fs::temp_directory_path() / ("korvane_matin_" + std::to_string(::getpid()) + "_" + info->name());
        fs::create_directories(dir_);
        // The database takes the folder with a trailing slash, while the report side on the next
        // line takes it without one.
        ASSERT_TRUE(db_set_output_folder(dir_.string() + "/"));
        ASSERT_TRUE(korvane::set_output_folder(dir_.string()));
        korvane::output_file_names();
        db_startup();
        parser_reset();
        zellib::clear_line_buffer();
        zellib::unload_object_library();
        iglobal(w::run_report) = 1;
        ASSERT_TRUE(korvane::open_run_report(false));
    }
    void TearDown() override {
        korvane::close_run_report();
        db_release_all();
        reset_global_blocks();
        (void)db_set_output_folder("");
        // The error_code overload stops a failed delete from throwing out of the teardown.
        std::error_code ec;
        fs::remove_all(dir_, ec);
    }
    // The scale factors come last because the unit system is known only once the keywords have
    // been read.
    void read(const std::string& deck_path) {
        keyword::MergeInput in;
        in.files.push_back(deck_path);
        keyword::merge_keyword(in);
        keyword::read_keyword();
        keyword::unit_system_scale_factors();
    }
    void read_text(const std::string& text) {
        const fs::path p = dir_ / "main.k";
        // The unnamed stream is destroyed at the end of this statement, which closes and flushes
        // the file before read opens it.
        std::ofstream(p) << text;
        read(p.string());
    }
    std::string report() {
        // The report is still open for writing here, so buffered text has to reach the file before
        // a second stream reads it.
        korvane::flush_run_report();
        return read_file(dir_ / "korvane.info");
    }
    // Both indices count from 1 and a material record is 200 values long: slot(2, 42) reads
    // element 200 * 1 + 42 = 242.
    double slot(int m, int k) { return db_segment(ip_mat_parm)(200 * (m - 1) + k); }
    fs::path dir_;
};

// Label padded to 30 columns followed by the value text of the run report.
std::string line(const std::string& label, const std::string& value) {
    std::string l = label;
    // resize would also cut a label longer than 30 characters, so labels passed in, with their two
    // leading blanks, must stay within that width.
    l.resize(30, ' ');
    return l + value + "\n";
}

TEST_F(MaterialInput, CardsAreSortedConvertedDefaultedAndEchoed) {
    read(std::string(KORVANE_TEST_DECKS) + "/materials/echo_mmkgms.k");
    ASSERT_EQ(iglobal(w::unit_system), 5) << "mm/kg/ms model";
    int32_t brittle = 0;
    init_mat_data(brittle);
    ASSERT_EQ(iglobal(w::material_count), 3);
    // Records follow ascending user ids; later checks rely on this, so record 2 is material 20,
    // the Johnson-Cook steel.
    EXPECT_EQ(db_segment(ip_mat_i2u)(1), 10);
    EXPECT_EQ(db_segment(ip_mat_i2u)(2), 20);
    EXPECT_EQ(db_segment(ip_mat_i2u)(3), 30);
    EXPECT_EQ(db_segment(ip_mat_type)(2), 2);
    // The rigid record sits one past the three counted materials, so the tables hold
    // material_count + 1 records.
    EXPECT_EQ(db_segment(ip_mat_type)(4), 4) << "extra rigid material";
    EXPECT_EQ(slot(4, 1), 1.0e-30);
    // SI values in mm, kg and ms: density kg/mm^3, stresses in GPa.
    EXPECT_NEAR(slot(2, 1), 7.8e-6, 1e-18);
    EXPECT_NEAR(slot(2, 2), 210.0, 1e-9);
    EXPECT_NEAR(slot(2, 7), 0.35, 1e-12) << "A";
    EXPECT_NEAR(slot(2, 14), 1.0e-3, 1e-18) << "eps0: one per second in ms";
    EXPECT_EQ(slot(2, 17), 1.0);
    EXPECT_EQ(slot(2, 18), 1.0);
    const double e = 210.0, nu = 0.3;
    // Slots 42 and 197 both hold the shear modulus, 210 / 2.6 = 80.77 GPa, and slot 198 the bulk
    // modulus, 210 / 3 / 0.4 = 175 GPa.
    EXPECT_NEAR(slot(2, 42), e / (2 * (1 + nu)), 1e-9);
    EXPECT_NEAR(slot(2, 197), e / 2 / (1 + nu), 1e-9);
    EXPECT_NEAR(slot(2, 198), e / 3 / (1 - 2 * nu), 1e-9);
    const std::string r = report();
    EXPECT_NE(r.find("[ MATERIAL PROPERTIES ]"), std::string::npos);
    // The lines are joined into one string so that the search also proves their order and that
    // nothing is printed between them.
    const std::string jc = line("  MATERIAL ID", "20") + line("  TITLE", "Steel JC") +
                           line("  Type", "Johnson-Cook") + line("  Density", "7.8000E-06") +
                           line("  Young's modulus", "210.0") + line("  Poisson's ratio", "0.3") +
                           line("  A", "0.35") + line("  B", "0.275") + line("  n", "0.36") +
                           line("  C", "0.022") + line("  m", "1.0") + line("  T0", "0.0") +
                           line("  Tm", "1800.0") + line("  eps0", "0.001") + line("  d", "1.0") +
                           line("  e", "1.0");
    EXPECT_NE(r.find(jc), std::string::npos) << r;
    EXPECT_NE(r.find(line("  TITLE", "-no title-")), std::string::npos) << "untitled elastic card";
    EXPECT_NE(r.find(line("  MATERIAL ID", "30") + line("  TITLE", "Anvil") + line("  Type", "rigid") +
                     line("  Density", "7.8000E-06")),
              std::string::npos);
}

// Bad input stops the run with the numbered message in the context of the
// material's command.
TEST_F(MaterialInput, BadCardsStopWithTheNumberedMessage) {
    struct Case {
        const char* deck;
        const char* text;
    };
    const Case cases[] = {
        {"*MAT_ELASTIC\n5, -7.8e-9, 210000, 0.3\n", "MAT_ELASTIC.*\n Invalid density"},
        // With a title line the data line is line 3 of the file.
        {"*MAT_ELASTIC\n\"plate\"\n5, 7.8e-9, 210000, 0.5\n", "MAT_ELASTIC at line 3,4 .*\n Invalid Poisson's ratio"},
        {"*MAT_ELASTIC\n5, 7.8e-9, 0, 0.3\n", "Invalid Young's modulus"},
        {"*MAT_METAL\n6, 7.8e-9, 210000, 0.3, 0, 0, 0\n99\n", "MAT_METAL.*\n Invalid curve/function ID"},
        {"*MAT_METAL\n6, 7.8e-9, 210000, 0.3, 0, 0, 0\n0\n", "Invalid curve/function ID"},
        {"*MAT_JC\n7, 7.8e-9, 210000, 0.3, 0, 0, 0\n300, 0, 0, 0, 1, 900, 800\n",
         "Reference temperature \\(T0\\) must not be higher than the melting temperature \\(Tm\\)"},
        {"*MAT_ELASTIC\n5, 7.8e-9, 210000, 0.3\n*MAT_ELASTIC\n5, 7.8e-9, 210000, 0.3\n",
         "Multiply defined material ID"},
        {"*MAT_ELASTIC\n5, 7.8e-9, 210000, 0.3, 4\n", "Invalid damage property command ID"},
        {"*MAT_ELASTIC\n5, 7.8e-9, 210000, 0.3, 0, 3\n", "Invalid thermal property command ID"},
        {"*MAT_ELASTIC\n5, 7.8e-9, 210000, 0.3, 4\n*PROP_DAMAGE_JC\n4, 1\n0.1, 0.2\n", "Invalid damage type"},
    };
    for (const Case& c : cases) {
        // The statement runs in a child process, so its exit and its changes to the globals do not
        // reach the next case. Only stderr is matched against the pattern, which is why stdout is
        // first pointed at it.
        EXPECT_EXIT(
            {
                ::dup2(fileno(stderr), fileno(stdout));
                read_text(c.deck);
                int32_t brittle = 0;
                init_mat_data(brittle);
            },
            ::testing::ExitedWithCode(1), c.text)
            << c.deck;
    }
}

TEST_F(MaterialInput, HardeningCurveIsResolvedToItsRecordAndEchoedByUserId) {
    read_text("*CURVE\n7\n0, 300\n1, 500\n*CURVE\n8\n0, 100\n1, 200\n"
              "*MAT_METAL\n6, 7.8e-9, 210000, 0.3, 0, 0, 0\n8, 0, 0, 0, 0, 11.0\n");
    // The curve records must exist before init_mat_data, which replaces the curve id on the card
    // by the index of its record.
    init_load_curve();
    int32_t brittle = 0;
    init_mat_data(brittle);
    // Curve 8 is the second curve of the deck, so the slot holds 2.0, while the report below must
    // still show the user's number 8.
    EXPECT_EQ(slot(1, 7), 2.0) << "internal index of curve 8";
    // Slot 11 is the fifth value of the second card line, given as 0 in the deck; zero is taken as
    // "not set" and becomes 1.
    EXPECT_EQ(slot(1, 11), 1.0) << "eps0 default";
    // The odd digits are 1e20 rounded to single precision and widened again; an exact comparison
    // with 1.0e20 would fail.
    EXPECT_EQ(slot(1, 22), 1.0000000200408773e20) << "plastic strain limit default";
    const std::string r = report();
    EXPECT_NE(r.find(line("  lcid", "8")), std::string::npos) << r;
    EXPECT_NE(r.find(line("  m", "11.0")), std::string::npos);
}

TEST_F(MaterialInput, DamageAndThermalCardsAreAttachedAndEchoed) {
    // Values 5, 6 and 7 of the first material line are the ids of the damage, thermal and
    // equation-of-state commands, here 4, 3 and none. The property commands may follow the
    // material that names them.
    read_text("*MAT_JC\n2, 7.8e-9, 210000, 0.3, 4, 3, 0\n300, 0, 0, 0, 0, 0, 0\n"
              "*PROP_DAMAGE_JC\n4, 1\n0.1, 0.2, -0.5\n"
              "*PROP_THERMAL\n3, 1.2e-5, 0, 0, 0, 293\n");
    int32_t brittle = 0;
    init_mat_data(brittle);
    // The damage card is copied into the material record: kind in slot 80, failure type in 81, and
    // parameter k in slot 81 + k, so D3 lands in slot 84.
    EXPECT_EQ(slot(1, 80), 1.0) << "damage kind";
    EXPECT_EQ(slot(1, 81), 1.0) << "failure type";
    EXPECT_EQ(slot(1, 84), -0.5) << "D3 kept with its sign";
    EXPECT_EQ(slot(1, 87), 1.0) << "eps0 of the damage card defaults to 1";
    EXPECT_EQ(slot(1, 104), 1.0) << "split increment default";
    // The card gives the linear coefficient, and the record keeps three times that: 3 * 1.2e-5 =
    // 3.6e-5. The report shows the linear value.
    EXPECT_NEAR(slot(1, 71), 3.6e-5, 1e-18) << "volumetric expansion";
    EXPECT_EQ(slot(1, 72), 1.0e20) << "heat capacity default";
    EXPECT_EQ(slot(1, 74), 0.9) << "work conversion default";
    EXPECT_EQ(slot(1, 62), 0.0) << "no conceal flag in the record";
    const std::string r = report();
    EXPECT_NE(r.find(line("  Damage property ID", "4")), std::string::npos) << r;
    EXPECT_NE(r.find("[ DAMAGE PROPERTIES ]"), std::string::npos);
    EXPECT_NE(r.find(line("  Type", "Johnson-Cook") + line("  Failure type", "element erosion")),
              std::string::npos);
    EXPECT_NE(r.find(line("  D3", "0.5")), std::string::npos) << "D3 echoed as its magnitude";
    EXPECT_NE(r.find("[ THERMAL PROPERTIES ]"), std::string::npos);
    EXPECT_NE(r.find(line("  Heat expansion coefficient", "0.000012")), std::string::npos) << r;
    EXPECT_NE(r.find(line("  Heat capacity", "1.0000E+20")), std::string::npos);
    // The echo shows the 0.0 of the card here, although slot 74 holds the default 0.9.
    EXPECT_NE(r.find(line("  Plastic work conversion", "0.0")), std::string::npos);
}

TEST_F(MaterialInput, GranularFluidAndOrthotropicCards) {
    read_text("*CURVE\n4\n0, 0\n1, 1\n*CURVE\n5\n0, 0\n1, 2\n"
              "*MAT_GRANULAR\n1, 2.0e-9, 100, 0.2\n5, 4, 0, 0, 0.5\n"
              "*MAT_FLUID\n2, 1.0e-9, 2200, 0.001, 0, 0, 0\n10\n"
              "*MAT_ORTHOTROPIC\n3, 1.5e-9, 1000, 0.3, 0, 0.25\n"
              "0, 0, 100, 0, 0, 0, 0, 0\n2, 0, 5, 0.1, 0.2\n"
              "*MAT_ORTHOTROPIC\n4, 1.5e-9, 1000, 0.3, 0, 0.25\n0, 0, 0, 0, 0, 0, 0, 0\n1.9\n");
    init_load_curve();
    int32_t brittle = 0;
    init_mat_data(brittle);
    // The granular card names curve 5 first and curve 4 second, so the indices come out as 2 and
    // 1; equal order would not tell an index from a position on the card.
    EXPECT_EQ(slot(1, 7), 2.0) << "lcid1 -> record of curve 5";
    EXPECT_EQ(slot(1, 8), 1.0) << "lcid2 -> record of curve 4";
    EXPECT_EQ(slot(1, 9), 0.0) << "absent lcid3";
    EXPECT_EQ(slot(2, 4), -1.0e20) << "fluid pressure cut-off default";
    EXPECT_EQ(slot(2, 198), 2200.0) << "fluid bulk modulus";
    EXPECT_EQ(slot(2, 197), 10.0) << "artificial shear stiffness";
    // An erode value of 2 turns on the brittle damage: kind 8 goes to slot 80, and strengths from
    // the card are copied behind it, Xt from slot 9 to 82 and Kc from slot 17 to 83.
    EXPECT_EQ(slot(3, 80), 8.0) << "erode 2: brittle damage";
    EXPECT_EQ(slot(3, 81), 3.0);
    EXPECT_EQ(slot(3, 82), 100.0) << "Xt";
    EXPECT_EQ(slot(3, 83), 5.0) << "Kc";
    // The caller's flag starts at 0 and is raised when a material uses brittle damage; here
    // material 3 does and material 4 does not.
    EXPECT_EQ(brittle, 1);
    // The value is not rounded: 1.9 stays below the brittle setting of 2 and is kept as it is in
    // slot 81.
    EXPECT_EQ(slot(4, 80), 0.0) << "erode 1.9: no brittle damage";
    EXPECT_DOUBLE_EQ(slot(4, 81), 1.9);
    const std::string r = report();
    EXPECT_NE(r.find(line("  lcid1", "5") + line("  lcid2", "4") + line("  lcid3", "0")), std::string::npos) << r;
    // Written out rather than built with line(), because the minus sign takes the last of the 30
    // label columns.
    EXPECT_NE(r.find("  Pressure cut-off           -1.0000E+20\n"), std::string::npos) << r;
    EXPECT_NE(r.find(line("  erode", "2")), std::string::npos);
}

TEST_F(MaterialInput, GruneisenBlockIsEchoedWithTheMaterial) {
    read_text("*MAT_JC\n2, 7.8e-9, 210000, 0.3, 0, 0, 5\n300, 0, 0, 0, 0, 0, 0\n");
    // The equation-of-state table is filled by hand after the deck is read, and before
    // init_mat_data looks up id 5 in it.
    db_resize(ip_eos_i2u, 0, 1);
    db_resize(ip_eos_type, 0, 1);
    db_resize(ip_eos_parm, 0, 50);
    db_segment(ip_eos_i2u)(1) = 5;
    db_segment(ip_eos_type)(1) = 1;
    db_segment(ip_eos_parm)(1) = 1.49;
    db_segment(ip_eos_parm)(2) = 2.0;
    iglobal(w::eos_count) = 1;
    int32_t brittle = 0;
    init_mat_data(brittle);
    EXPECT_EQ(iglobal(w::eos_in_use), 1);
    // Slot 100 keeps the user id 5, not the record index 1; the parameters s and Gamma are copied
    // to slots 45 and 200.
    EXPECT_EQ(slot(1, 100), 5.0);
    EXPECT_EQ(slot(1, 45), 1.49);
    EXPECT_EQ(slot(1, 200), 2.0);
    const std::string r = report();
    EXPECT_NE(r.find(line("  Equation-of-state type", "Gruneisen") + line("  s", "1.49") + line("  Gamma", "2.0")),
              std::string::npos)
        << r;
}

TEST_F(MaterialInput, ProtectedMaterialShowsIdAndTitleOnly) {
    read_text("*MAT_JC\n\"secret steel\"\n2, 7.8e-9, 210000, 0.3, 4, 0, 0\n300, 0, 0, 0, 0, 0, 0\n"
              "*PROP_DAMAGE_JC\n4, 1\n0.1, 0.2\n");
    // This has to be set before init_mat_data, since that call also writes the echo.
    iglobal(w::protected_material_count) = 2;  // protected material ids
    int32_t brittle = 0;
    init_mat_data(brittle);
    const std::string r = report();
    EXPECT_NE(r.find(line("  TITLE", "secret steel")), std::string::npos) << r;
    EXPECT_EQ(r.find("  A  "), std::string::npos) << r;
    EXPECT_EQ(r.find("Damage property ID"), std::string::npos);
    EXPECT_EQ(r.find("[ DAMAGE PROPERTIES ]"), std::string::npos) << "only a protected material refers to it";
    EXPECT_EQ(slot(1, 7), 300.0) << "the values are still used";
}

TEST_F(MaterialInput, ImplausibleValuesAreNotedInTheAttentionLog) {
    const fs::path attn = dir_ / "korvane.attn";
    attention_create(attn.c_str(), "1", "1");
    // With these numbers the sound speed is about sqrt(210e9 / 100) = 45800 m/s, and the curve
    // drops from 300 to 100 MPa. The yield stress is left plausible so that its note must be
    // absent.
    read_text("*UNIT_SYSTEM\nSI\n*CURVE\n7\n0, 300.0e6\n1, 100.0e6\n"
              "*MAT_METAL\n6, 100.0, 210.0e9, 0.3, 0, 0, 0\n7, 0, 0, 0, 0, 11.0\n");
    init_load_curve();
    int32_t brittle = 0;
    init_mat_data(brittle);
    korvane::attention_reset();
    const std::string log = read_file(attn);
    EXPECT_NE(log.find("Unusual thermal softening parameter of material"), std::string::npos) << log;
    EXPECT_NE(log.find("Unusual density of material"), std::string::npos) << "100 kg/m3";
    EXPECT_NE(log.find("Unusual speed-of-sound in material"), std::string::npos) << "c far above 10 km/s";
    EXPECT_NE(log.find("Unusual softening in material"), std::string::npos) << "curve falls to a third";
    EXPECT_EQ(log.find("Unusual yield stress in material"), std::string::npos) << "300 MPa is plausible";
}

// Concealed input: id and title only in the report, the values still used.
// The flag lives in the command's position record, so the last field of the
// card (slot 62) keeps what the deck gives, 1.0 included: a user material,
// whose library may read every field, holds it.
TEST_F(MaterialInput, ConcealedCommandShowsIdAndTitleOnly) {
    const std::string tail = "0\n0\n0\n0\n0\n0, 0, 0, 0, 0, 0, 0, ";
    read_text("~conceal\n*MAT_JC\n\"hidden\"\n2, 7.8e-9, 210000, 0.3, 0, 0, 0\n300, 0, 0, 0, 0, 0, 0\n"
              "~end_conceal\n*MAT_USER_1\n3, 7.8e-9, 210000, 0.3\n0\n" + tail + "1.0\n"
              "~conceal\n*MAT_USER_2\n\"hidden user\"\n4, 7.8e-9, 210000, 0.3\n0\n" + tail + "0.25\n~end_conceal\n");
    int32_t brittle = 0;
    init_mat_data(brittle);
    EXPECT_EQ(material_conceal_flag(1), 1);
    EXPECT_EQ(material_conceal_flag(2), 0) << "a last field of 1.0 is a value, not the flag";
    EXPECT_EQ(material_conceal_flag(3), 1);
    EXPECT_EQ(slot(2, 62), 1.0);
    EXPECT_EQ(slot(3, 62), 0.25);
    // The function table uses the same stride of 200, so this is slot 62 of record 2.
    EXPECT_EQ(db_segment(ip_mat_fcn)(200 + 62), 0);
    EXPECT_EQ(slot(1, 7), 300.0);
    const std::string r = report();
    // The extra line break demands an empty line right after the title, which proves that no
    // further property of the concealed material is printed.
    EXPECT_NE(r.find(line("  MATERIAL ID", "2") + line("  TITLE", "hidden") + "\n"), std::string::npos) << r;
    EXPECT_NE(r.find(line("  Type", "user defined 1")), std::string::npos) << "the next material is echoed in full";
    EXPECT_EQ(r.find(line("  Type", "Johnson-Cook")), std::string::npos);
}

// A damage card keeps its parameters past its first line, up to the last one
// a criterion reads (parameter 12, line 3 field 4 of the Hosford-Coulomb
// card); a concealed one is attached but not echoed.
TEST_F(MaterialInput, DamageCardKeepsItsLastParameter) {
    read_text("*MAT_JC\n2, 7.8e-9, 210000, 0.3, 4, 0, 0\n300, 0, 0, 0, 0, 0, 0\n"
              "*MAT_JC\n5, 7.8e-9, 210000, 0.3, 6, 0, 0\n300, 0, 0, 0, 0, 0, 0\n"
              "*PROP_DAMAGE_HC\n4, 1\n1.5, 0.1, 0.3, 0.2\n0, 0, 0, 7.5\n"
              "~conceal\n*PROP_DAMAGE_HC\n6, 1\n1.4, 0.5, 0.3, 0.2\n0, 0, 0, 1.0\n~end_conceal\n");
    int32_t brittle = 0;
    init_mat_data(brittle);
    EXPECT_EQ(slot(1, 83), 0.1) << "b";
    // Parameter k goes to slot 81 + k, so parameter 12 is in slot 93; the two cards carry
    // different values there to show that each material gets its own.
    EXPECT_EQ(slot(1, 93), 7.5) << "parameter 12";
    EXPECT_EQ(slot(2, 93), 1.0) << "parameter 12 of the concealed card";
    EXPECT_EQ(slot(2, 83), 0.5) << "the concealed card is still used";
    EXPECT_EQ(slot(1, 62), 0.0) << "no field id of the third parameter";
    const std::string r = report();
    EXPECT_NE(r.find(line("  DAMAGE ID", "4")), std::string::npos) << r;
    EXPECT_EQ(r.find(line("  DAMAGE ID", "6")), std::string::npos) << r;
    EXPECT_EQ(r.find(line("  b", "0.5")), std::string::npos) << r;
    // The concealed damage card is the last one read, so a switch left on would also silence
    // whatever is echoed afterwards.
    EXPECT_EQ(iglobal(w::echo_off), 0) << "echo switch left off after the damage section";
}

TEST_F(MaterialInput, NoMaterialsLeavesOnlyTheRigidRecord) {
    read_text("*NODE\n1, 0, 0, 0\n");
    // Preset to 1 so that the 0 expected below can only come from init_mat_data.
    iglobal(w::gpu_elements) = 1;
    int32_t brittle = 0;
    init_mat_data(brittle);
    EXPECT_EQ(iglobal(w::gpu_elements), 0);
    // With no materials in the deck, the rigid record moves up to position 1.
    EXPECT_EQ(db_segment(ip_mat_type)(1), 4);
    EXPECT_EQ(db_segment(ip_mat_parm)(1), 1.0e-30);
    EXPECT_EQ(report().find("[ MATERIAL PROPERTIES ]"), std::string::npos);
}

TEST_F(MaterialInput, SlotToCardPosition) {
    const int table[][3] = {{1, 1, 2}, {6, 1, 7}, {7, 2, 1}, {14, 2, 8}, {15, 3, 1}, {62, 8, 8}};
    for (const auto& t : table) {
        int32_t l = 0, f = 0;
        mat_pos2row_and_col(t[0], l, f);
        EXPECT_EQ(l, t[1]) << "slot " << t[0];
        EXPECT_EQ(f, t[2]) << "slot " << t[0];
    }
}

} // namespace

// Card checks of these types stop at the field the user has to change.
TEST_F(MaterialInput, RemainingCardChecksStopAtTheirField) {
    struct Case {
        const char* deck;
        const char* text;
    };
    const Case cases[] = {
        // f_c above 2.1 p_0.
        {"*MAT_CONCRETE_2017\n34, 2400, 12e9, 0, 0, 0, 0\n20e9, 0, 20, 0, 0, 2, 4, 43\n",
         "MAT_CONCRETE_2017 at line 3,3 .*\n p0 must be equal to or larger than fc/2"},
        // f_t above f_c / 2.
        {"*MAT_CONCRETE_2017\n34, 2400, 12e9, 0, 0, 0, 0\n20e9, 0, 20, 0, 0, 2, 16, 30\n",
         "MAT_CONCRETE_2017 at line 3,3 .*\n Invalid relationship between ft and fc"},
        {"*MAT_REBAR\n38, 7800, 200e9, 0.3, 0, 0, 0\n0, 1, 0.001\n", "MAT_REBAR at line 3,1 .*\n Invalid curve/function ID"},
        {"*MAT_QUARROW\n\"bar\"\n38, 7800, 200e9, 0.3, 0, 0, 0\n4, 1, 0.001\n", "at line 4,1 .*\n Invalid curve/function ID"},
    };
    for (const Case& c : cases) {
        EXPECT_EXIT(
            {
                ::dup2(fileno(stderr), fileno(stdout));
                read_text(c.deck);
                int32_t brittle = 0;
                init_mat_data(brittle);
            },
            ::testing::ExitedWithCode(1), c.text)
            << c.deck;
    }
}
