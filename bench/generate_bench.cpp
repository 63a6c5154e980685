// qinghe-bench generate N FILE: a database of N made-up but realistic customer records, written
// the way the program writes them (its own database code, one transaction, bound values).

#include "base/date_text.h"
#include "db/customer_database.h"
#include "db/schema.h"

#include <QDate>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTextStream>

#include <cstdlib>
#include <random>
#include <vector>

namespace qh::bench {

namespace {

// Common surnames with their rough share of the population in per cent (the rest share what is
// left), so that a search for 张 finds about as many records as it would in real life.
struct Surname {
    // Only the proportion between weights matters, as std::discrete_distribution divides each by
    // their sum, so the table need not add up to 100.
    const char16_t* text;
    double weight;
};
const Surname kSurnames[] = {
    {u"王", 7.1},   {u"李", 7.4},    {u"张", 6.9},   {u"刘", 5.4}, {u"陈", 4.5}, {u"杨", 3.1},
    {u"黄", 2.2},   {u"赵", 2.0},    {u"吴", 2.0},   {u"周", 1.9}, {u"徐", 1.5}, {u"孙", 1.5},
    {u"马", 1.3},   {u"朱", 1.3},    {u"胡", 1.3},   {u"郭", 1.2}, {u"何", 1.2}, {u"林", 1.1},
    {u"高", 1.1},   {u"罗", 1.1},    {u"郑", 1.0},   {u"梁", 1.0}, {u"谢", 0.8}, {u"宋", 0.8},
    {u"唐", 0.8},   {u"许", 0.7},    {u"韩", 0.7},   {u"冯", 0.7}, {u"邓", 0.7}, {u"曹", 0.7},
    {u"彭", 0.6},   {u"曾", 0.6},    {u"肖", 0.6},   {u"田", 0.6}, {u"董", 0.6}, {u"袁", 0.5},
    {u"潘", 0.5},   {u"于", 0.5},    {u"蒋", 0.5},   {u"蔡", 0.5}, {u"余", 0.5}, {u"杜", 0.5},
    {u"叶", 0.5},   {u"程", 0.5},    {u"苏", 0.4},   {u"魏", 0.4}, {u"吕", 0.4}, {u"丁", 0.4},
    {u"任", 0.4},   {u"沈", 0.4},    {u"姚", 0.4},   {u"卢", 0.4}, {u"姜", 0.4}, {u"崔", 0.4},
    {u"钟", 0.4},   {u"谭", 0.4},    {u"陆", 0.4},   {u"汪", 0.3}, {u"范", 0.3}, {u"金", 0.3},
    {u"石", 0.3},   {u"廖", 0.3},    {u"贾", 0.3},   {u"夏", 0.3}, {u"韦", 0.3}, {u"方", 0.3},
    {u"白", 0.3},   {u"邹", 0.3},    {u"孟", 0.3},   {u"熊", 0.3}, {u"秦", 0.3}, {u"邱", 0.3},
    {u"江", 0.3},   {u"尹", 0.3},    {u"薛", 0.2},   {u"段", 0.2}, {u"雷", 0.2}, {u"侯", 0.2},
    {u"龙", 0.2},   {u"史", 0.2},    {u"陶", 0.2},   {u"黎", 0.2}, {u"贺", 0.2}, {u"顾", 0.2},
    {u"毛", 0.2},   {u"郝", 0.2},    {u"龚", 0.2},   {u"邵", 0.2}, {u"万", 0.2}, {u"钱", 0.2},
    {u"严", 0.2},   {u"武", 0.2},    {u"戴", 0.2},   {u"莫", 0.2}, {u"孔", 0.2}, {u"汤", 0.2},
    {u"欧阳", 0.1}, {u"司马", 0.05}, {u"诸葛", 0.05}};

// givenName() takes single UTF-16 units from this string, so each character must fit in one unit;
// one that needs a surrogate pair could be cut in half.
const char16_t kGivenChars[] = u"伟芳娜秀英敏静丽强磊军洋勇艳杰娟涛明超兰霞平刚桂玉萍红"
                               u"华建国文辉斌宇浩凯鹏飞鑫婷雪琳晶颖慧莉燕梅琴云亮成志龙海"
                               u"波宁欣怡佳俊嘉晨子涵思雨博轩诗萱梓睿瑶鸿春晓东南";

struct Place {
    const char16_t* province;
    const char16_t* city;
    // pick() draws over the whole array, so a row needs all three names; a shorter one would leave
    // a null pointer to be drawn.
    const char16_t* districts[3];
};

// Rows are drawn with equal chance, so a province listed twice, such as 广东省, gets 2 of 16
// addresses on average.
const Place kPlaces[] = {
    {u"广东省", u"广州市", {u"天河区", u"越秀区", u"番禺区"}},
    {u"广东省", u"深圳市", {u"南山区", u"福田区", u"宝安区"}},
    {u"浙江省", u"杭州市", {u"西湖区", u"拱墅区", u"滨江区"}},
    {u"江苏省", u"南京市", {u"鼓楼区", u"玄武区", u"江宁区"}},
    {u"江苏省", u"苏州市", {u"姑苏区", u"吴中区", u"工业园区"}},
    {u"山东省", u"济南市", {u"历下区", u"市中区", u"槐荫区"}},
    {u"四川省", u"成都市", {u"武侯区", u"锦江区", u"青羊区"}},
    {u"湖北省", u"武汉市", {u"江汉区", u"武昌区", u"洪山区"}},
    {u"河南省", u"郑州市", {u"金水区", u"二七区", u"中原区"}},
    {u"湖南省", u"长沙市", {u"岳麓区", u"芙蓉区", u"天心区"}},
    {u"福建省", u"厦门市", {u"思明区", u"湖里区", u"集美区"}},
    {u"陕西省", u"西安市", {u"雁塔区", u"碑林区", u"未央区"}},
    {u"北京市", u"北京市", {u"朝阳区", u"海淀区", u"丰台区"}},
    {u"上海市", u"上海市", {u"浦东新区", u"徐汇区", u"闵行区"}},
    {u"河北省", u"石家庄市", {u"长安区", u"桥西区", u"裕华区"}},
    {u"安徽省", u"合肥市", {u"蜀山区", u"包河区", u"庐阳区"}},
};

const char16_t* const kStreets[] = {u"人民路", u"解放路",   u"中山路", u"建设路",   u"和平路",
                                    u"新华路", u"文化路",   u"长江路", u"黄河路",   u"幸福路",
                                    u"胜利街", u"朝阳大街", u"学府路", u"科技园路", u"滨江大道"};
const char16_t* const kEstates[] = {u"阳光花园", u"幸福家园", u"锦绣华庭", u"翠湖小区",
                                    u"金色港湾", u"和谐新村", u"世纪城",   u"名都苑"};

const char16_t* const kAgents[] = {u"小美", u"阿强", u"李客服"};
const char16_t* const kProducts[] = {u"祛斑美白霜套装", u"玻尿酸补水面膜", u"焕颜精华液",
                                     u"氨基酸洗面奶", u"清透防晒霜"};
// The repeats are the weighting: 已签收 fills three of six places, so about half of the records carry
// it.
const char16_t* const kStatuses[] = {u"已签收", u"已签收", u"已签收", u"未签收", u"退回", u"在途"};
const char16_t* const kRemarks[] = {u"老客户，优先发货",   u"要求周末送货", u"已电话回访",
                                    u"地址已更正",         u"赠品已寄出",   u"客户要求开发票",
                                    u"第二次购买，送小样", u"催过一次件"};

// Taking the array by reference lets the compiler deduce N, so tables can grow without a count to
// update. The distribution includes both ends, hence N - 1.
template <typename T, size_t N> const T& pick(std::mt19937_64& rng, const T (&items)[N]) {
    return items[std::uniform_int_distribution<size_t>(0, N - 1)(rng)];
}

// Built as text, digit by digit, so leading zeros stay and the result has exactly count
// characters.
QString digits(std::mt19937_64& rng, int count) {
    QString s;
    s.reserve(count);
    std::uniform_int_distribution<int> d(0, 9);
    for (int i = 0; i < count; ++i)
        s += QChar(u'0' + d(rng));
    return s;
}

QString givenName(std::mt19937_64& rng) {
    // The terminating null is part of the array's size and is subtracted, otherwise it could be
    // drawn into a name.
    const qsizetype n = sizeof kGivenChars / sizeof kGivenChars[0] - 1;
    std::uniform_int_distribution<qsizetype> c(0, n - 1);
    QString s(QChar(kGivenChars[c(rng)]));
    // About 70 % of given names get a second character; it is drawn independently, so it may
    // repeat the first.
    if (std::bernoulli_distribution(0.7)(rng))
        s += QChar(kGivenChars[c(rng)]);
    return s;
}

QString address(std::mt19937_64& rng) {
    const Place& p = pick(rng, kPlaces);
    QString s = QString::fromUtf16(p.province);
    // For 北京市 and 上海市 the province and city texts are equal, and the name is written once.
    if (QStringView(p.province) != QStringView(p.city))
        s += QString::fromUtf16(p.city);
    s += QString::fromUtf16(pick(rng, p.districts));
    s += QString::fromUtf16(pick(rng, kStreets));
    s += QString::number(std::uniform_int_distribution<int>(1, 999)(rng)) + QStringLiteral("号");
    if (std::bernoulli_distribution(0.6)(rng)) {
        s += QString::fromUtf16(pick(rng, kEstates));
        // The room number is the floor times 100 plus a door from 1 to 4: floor 12, door 3 gives
        // 1203, and the highest is 3304.
        s += QStringLiteral("%1栋%2单元%3室")
                 .arg(std::uniform_int_distribution<int>(1, 30)(rng))
                 .arg(std::uniform_int_distribution<int>(1, 6)(rng))
                 .arg(std::uniform_int_distribution<int>(1, 33)(rng) * 100 +
                      std::uniform_int_distribution<int>(1, 4)(rng));
    }
    return s;
}

} // namespace

// argv[0] is the record count and argv[1] the file. Wrong arguments return 2 before anything on
// disk is touched; after that an existing FILE is deleted and replaced, and a failure returns 1.
int generate(int argc, char** argv) {
    QTextStream out(stdout), err(stderr);
    if (argc != 2) {
        err << "usage: qinghe-bench generate N FILE\n";
        return 2;
    }
    char* end = nullptr;
    const long long n = std::strtoll(argv[0], &end, 10);
    // The whole argument must be a number: "12x" leaves end at the x and is refused. 0 is accepted
    // and adds no records to the template.
    if (!end || *end || n < 0) {
        err << "not a record count: " << argv[0] << "\n";
        return 2;
    }
    const QString file = QString::fromLocal8Bit(argv[1]);

    // Start from the program's own empty database, as a first run does.
    QFile::remove(file);
    // SQLite could take a journal left by an earlier database of this name for an interrupted
    // transaction and roll it back into the new file.
    QFile::remove(file + QStringLiteral("-journal"));
    {
        // The inner block closes this handle before the database code opens the same file.
        QFile f(file);
        const QByteArray image = databaseTemplate();
        // QFile buffers its writes, so the flush is checked too: a full disk may show up only
        // there.
        if (!f.open(QIODevice::WriteOnly) || f.write(image) != image.size() || !f.flush()) {
            err << "cannot write " << file << ": " << f.errorString() << "\n";
            return 1;
        }
    }
    CustomerDatabase db;
    if (DbStatus st = db.open(file, false); !st) {
        err << "cannot open " << file << ": " << st.detail << "\n";
        return 1;
    }

    // The fixed seed makes runs of the same build repeat the same records, so timings on generated
    // files can be compared.
    std::mt19937_64 rng(20240601);
    std::vector<double> weights;
    // Weights are pushed in table order, because the index that surname draws is used directly on
    // kSurnames.
    for (const Surname& s : kSurnames)
        weights.push_back(s.weight);
    std::discrete_distribution<size_t> surname(weights.begin(), weights.end());
    const QDate first(2020, 1, 1);
    // daysTo gives 1826 and the distribution includes both ends, so both 2020-01-01 and 2024-12-31
    // can occur.
    const int days = int(first.daysTo(QDate(2024, 12, 31)));
    std::uniform_int_distribution<int> day(0, days);
    // Money is drawn in whole cents and divided by 100 later, which keeps it to two decimals:
    // deductions of 0.01 to 50.00, amounts of 19.90 to 1999.00.
    std::uniform_int_distribution<int> deductionCents(1, 5000);
    std::uniform_int_distribution<int> amountCents(1990, 199900);
    std::bernoulli_distribution hasDeduction(0.3), hasRemark(0.3), sfExpress(0.5);

    // The columns, the placeholders and the values list in the loop are matched by position alone;
    // a change to one must be made in all three.
    const QString insert = QStringLiteral(
        "INSERT INTO khlist_tolu (ttime, kf, bh, xm, dh, dz, cpname, x1, x2, kddh, zt, bs) "
        "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)");
    // The time runs from before BEGIN until after COMMIT, so it includes making up the values but
    // not writing the template.
    QElapsedTimer timer;
    timer.start();
    // Without one transaction around the loop, SQLite would commit each INSERT by itself, which is
    // far slower.
    if (DbStatus st = db.beginTransaction(); !st) {
        err << "BEGIN failed: " << st.detail << "\n";
        return 1;
    }
    for (long long i = 0; i < n; ++i) {
        const QString name = QString::fromUtf16(kSurnames[surname(rng)].text) + givenName(rng);
        // Eleven digits in all: 1, then 3 to 9, then nine random ones.
        const QString phone = QStringLiteral("1") +
                              QChar(u'3' + std::uniform_int_distribution<int>(0, 6)(rng)) +
                              digits(rng, 9);
        // The amount is drawn only when there is a deduction, so the number of random draws
        // differs from record to record.
        const double x1 = hasDeduction(rng) ? deductionCents(rng) / 100.0 : 0.0;
        const double x2 = amountCents(rng) / 100.0;
        const QString order = sfExpress(rng) ? QStringLiteral("SF") + digits(rng, 12)
                                             : QStringLiteral("YT") + digits(rng, 13);
        const QString remark = hasRemark(rng) ? QString::fromUtf16(pick(rng, kRemarks)) : QString();
        // A braced list is evaluated left to right, so moving an entry that draws from rng also
        // changes the data the seed produces. The customer number is padded to seven digits: i = 0
        // gives KH0000001, and from ten million on it grows longer.
        const SqlValues values = {
            formatTradeDate(first.addDays(day(rng))),
            QString::fromUtf16(pick(rng, kAgents)),
            QStringLiteral("KH%1").arg(i + 1, 7, 10, QLatin1Char('0')),
            name,
            phone,
            address(rng),
            QString::fromUtf16(pick(rng, kProducts)),
            x1,
            x2,
            order,
            QString::fromUtf16(pick(rng, kStatuses)),
            remark,
        };
        if (DbStatus st = db.execute(insert, values); !st) {
            err << "INSERT failed at record " << (i + 1) << ": " << st.detail << "\n";
            // Drops the records inserted so far, so a failed run leaves no partial set behind.
            db.rollbackTransaction();
            return 1;
        }
    }
    if (DbStatus st = db.commitTransaction(); !st) {
        err << "COMMIT failed: " << st.detail << "\n";
        return 1;
    }
    const double seconds = timer.nsecsElapsed() / 1e9;
    // Closed first, so that the size reported below is read once this connection has finished with
    // the file.
    db.close();
    out << "records=" << n << "\n";
    out << "generate_s=" << QString::number(seconds, 'f', 3) << "\n";
    out << "file_bytes=" << QFileInfo(file).size() << "\n";
    return 0;
}

} // namespace qh::bench
