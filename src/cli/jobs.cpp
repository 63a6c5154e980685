/*
 * Holds the fixed table of command line jobs and looks one up by name.
 */
#include "cli/jobs.h"

#include <array>

namespace qh {

std::span<const Job> jobs() {
    // Static, because the span and the pointers findJob gives out refer into it. The size must
    // match the rows: a missing one would leave a Job whose name is null.
    static const std::array<Job, 5> table = {{
        {"export", u"把所有记录按列表的默认顺序导出为 XLS、XLSX 或 CSV（按文件名选择）",
         runExportCommand},
        {"backup", u"备份数据库（文件名不以 .tolu 结尾时自动加上）", runBackupCommand},
        {"import", u"把表格文件（XLSX、XLS 或 CSV）中的客户添加到数据库，已有的客户跳过",
         runImportCommand, nullptr, "--keep-duplicates", u"与已有客户重复的行也导入",
         runImportCommandKeeping},
        {"restore", u"用备份文件替换数据库（替换前先把当前数据备份到“数据库备份”）",
         runRestoreCommand},
        {"server-init", u"在 PostgreSQL 服务器的空数据库中建立共享账本", runServerInitCommand,
         u"地址"},
    }};
    return table;
}

const Job* findJob(QStringView name) {
    for (const Job& job : jobs()) {
        if (name == QLatin1String(job.name))
            return &job;
    }
    return nullptr;
}

} // namespace qh
