#!/usr/bin/python3
# Makes the spreadsheet files of tests/data with LibreOffice (apt-get install libreoffice-calc):
# workbooks written here as XLSX parts, opened by LibreOffice and saved by it as XLS (BIFF8), as a
# password-protected XLS, and as XLSX again (LibreOffice writes no BIFF5). Run with the system Python, which has
# LibreOffice's uno module:  /usr/bin/python3 tests/data/make_fixtures.py
# What the files hold is listed in import_files_test.cpp, which reads them.
import html, os, shutil, subprocess, sys, tempfile, time, zipfile

import uno
from com.sun.star.beans import PropertyValue

HERE = os.path.dirname(os.path.abspath(__file__))


def cell(ref, value=None, fmt=0, formula=None, kind=None):
    return (ref, value, fmt, formula, kind)


def sheet_xml(rows):
    body = ''
    for r, row in enumerate(rows, 1):
        body += '<row r="%d">' % r
        for ref, value, fmt, formula, kind in row:
            attrs = ' r="%s%d"' % (ref, r)
            if fmt:
                attrs += ' s="%d"' % fmt
            inner = ''
            if formula is not None:
                inner += '<f>%s</f>' % html.escape(formula)
            if kind == 'str':
                attrs += ' t="str"' if formula is not None else ' t="inlineStr"'
                inner += ('<v>%s</v>' % html.escape(value)) if formula is not None else \
                         '<is><t xml:space="preserve">%s</t></is>' % html.escape(value)
            elif kind == 'b':
                attrs += ' t="b"'
                inner += '<v>%d</v>' % (1 if value else 0)
            elif kind == 'e':
                attrs += ' t="e"'
                inner += '<v>%s</v>' % value
            elif value is not None:
                inner += '<v>%r</v>' % value
            body += '<c%s>%s</c>' % (attrs, inner)
        body += '</row>'
    return ('<?xml version="1.0" encoding="UTF-8"?><worksheet xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main">'
            '<sheetData>%s</sheetData></worksheet>') % body


def xlsx(path, rows, formats, date1904=False, sheets=None):
    """rows: lists of cells; formats: codes, style n+1 is formats[n]; sheets: (name, rows) of a
    workbook of several sheets, in place of rows."""
    sheets = sheets or [('客户', rows)]
    numfmts = ''.join('<numFmt numFmtId="%d" formatCode="%s"/>' % (164 + i, html.escape(f, quote=True))
                      for i, f in enumerate(formats))
    xfs = '<xf numFmtId="0" fontId="0" fillId="0" borderId="0" xfId="0"/>' + ''.join(
        '<xf numFmtId="%d" fontId="0" fillId="0" borderId="0" xfId="0" applyNumberFormat="1"/>' % (164 + i)
        for i in range(len(formats)))
    styles = ('<?xml version="1.0" encoding="UTF-8"?><styleSheet xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main">'
              '<numFmts count="%d">%s</numFmts><fonts count="1"><font><sz val="11"/><name val="Arial"/></font></fonts>'
              '<fills count="1"><fill><patternFill patternType="none"/></fill></fills><borders count="1"><border/></borders>'
              '<cellStyleXfs count="1"><xf numFmtId="0" fontId="0" fillId="0" borderId="0"/></cellStyleXfs>'
              '<cellXfs count="%d">%s</cellXfs></styleSheet>') % (len(formats), numfmts, len(formats) + 1, xfs)
    wb = ('<?xml version="1.0" encoding="UTF-8"?><workbook xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main" '
          'xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships">%s<sheets>%s</sheets></workbook>') % (
              '<workbookPr date1904="1"/>' if date1904 else '',
              ''.join('<sheet name="%s" sheetId="%d" r:id="rId%d"/>' % (html.escape(name), n, n + 1)
                      for n, (name, _) in enumerate(sheets, 1)))
    rels = ('<?xml version="1.0" encoding="UTF-8"?><Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">'
            '<Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/styles" Target="styles.xml"/>'
            + ''.join('<Relationship Id="rId%d" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/worksheet" '
                      'Target="worksheets/sheet%d.xml"/>' % (n + 1, n) for n in range(1, len(sheets) + 1))
            + '</Relationships>')
    root = ('<?xml version="1.0" encoding="UTF-8"?><Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">'
            '<Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument" Target="xl/workbook.xml"/></Relationships>')
    ct = ('<?xml version="1.0" encoding="UTF-8"?><Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types">'
          '<Default Extension="rels" ContentType="application/vnd.openxmlformats-package.relationships+xml"/>'
          '<Default Extension="xml" ContentType="application/xml"/>'
          '<Override PartName="/xl/workbook.xml" ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.sheet.main+xml"/>'
          + ''.join('<Override PartName="/xl/worksheets/sheet%d.xml" ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.worksheet+xml"/>' % n
                    for n in range(1, len(sheets) + 1))
          + '<Override PartName="/xl/styles.xml" ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.styles+xml"/></Types>')
    parts = [('[Content_Types].xml', ct), ('_rels/.rels', root), ('xl/workbook.xml', wb),
             ('xl/_rels/workbook.xml.rels', rels), ('xl/styles.xml', styles)]
    parts += [('xl/worksheets/sheet%d.xml' % n, sheet_xml(sheet_rows)) for n, (_, sheet_rows) in enumerate(sheets, 1)]
    with zipfile.ZipFile(path, 'w', zipfile.ZIP_DEFLATED) as z:
        for name, data in parts:
            z.writestr(name, data)


FORMATS = ['0##########', '000', '"SF"000000', 'yyyy-mm-dd', '0%', 'hh:mm:ss', '0.00']
F_PHONE, F_CODE, F_ORDER, F_DATE, F_PERCENT, F_TIME, F_MONEY = range(1, 8)
HEADER = [cell(c, v, kind='str') for c, v in zip('ABCDEFGHI', ['客户姓名', '联系电话', '编号', '单号', '备注', '交易日期',
                                                               '金额', '状态', '通讯地址'])]


def long_chinese(n):
    s = ''
    i = 0
    while len(s) < n:
        s += '第%d段备注文字，' % i
        i += 1
    return s[:n]


def long_ascii(n):
    return ''.join(chr(ord('a') + i % 26) for i in range(n))


def customers(long_texts=True):
    rows = [HEADER,
            [cell('A', '张三', formula='"张"&"三"', kind='str'), cell('B', 7551234567, F_PHONE), cell('C', 7, F_CODE),
             cell('D', 123, F_ORDER), cell('E', 3, formula='1+2'), cell('F', 73110, F_DATE),
             cell('G', 12.5, F_MONEY, formula='2*6.25'), cell('H', True, kind='b'), cell('I', 0.5, F_PERCENT)],
            [cell('A', '李四', kind='str'), cell('C', 0.3785069444444444, F_TIME), cell('F', 2958465, F_DATE),
             cell('H', False, kind='b'), cell('G', -3, F_MONEY)],
            [cell('A', '王五', kind='str'), cell('B', '#DIV/0!', formula='1/0', kind='e'),
             cell('F', 45359.9999965278, F_DATE)]]
    if long_texts:
        rows[2].append(cell('E', long_chinese(8500), kind='str'))
        rows[3].append(cell('E', long_ascii(16400), kind='str'))
        rows.append([cell('A', '赵六', kind='str'), cell('E', 'ab' * 5000, formula='REPT("ab",5000)', kind='str')])
        # Enough different texts, Chinese and not, for the string table to go on in several
        # CONTINUE records, some of them in the middle of a text.
        for i in range(120):
            rows.append([cell('A', '客户%d号' % i, kind='str'), cell('I', ('北京市朝阳区%d号 Room %d ' % (i, i)) * 2, kind='str')])
    return rows


# A shop platform's order export as sellers get it: the platform's own titles (one of them,
# 运单号, claiming the field 订单编号 claims too, one no field has), order numbers kept as text but
# one typed as a number of 18 digits, phones as text and as numbers, amounts as numbers and as
# texts with money signs, and a second month on a sheet of its own.
SHOP_FORMATS = ['yyyy-mm-dd hh:mm:ss', '"¥"#,##0.00']
S_TIME, S_MONEY = range(1, 3)
SHOP_TITLES = ['订单编号', '买家会员名', '收货人姓名', '联系手机', '收货地址', '宝贝标题', '实付款',
               '订单创建时间', '订单状态', '商家备注', '运单号', '运费']


def shop_row(values):
    cells = []
    for ref, value in zip('ABCDEFGHIJKL', values):
        if value is None:
            continue
        if isinstance(value, str):
            cells.append(cell(ref, value, kind='str'))
        elif isinstance(value, tuple):
            cells.append(cell(ref, value[0], value[1]))
        else:
            cells.append(cell(ref, value))
    return cells


def shop_orders():
    header = [cell(c, v, kind='str') for c, v in zip('ABCDEFGHIJKL', SHOP_TITLES)]
    march = [header,
             shop_row(['6008467994782860595', 'tb_buyer1', '张三', '13800138000', '浙江省杭州市西湖区文三路 1 号',
                       '纯棉T恤 白色 XL', (12.3, S_MONEY), (45358.377118055556, S_TIME), '交易成功', '送货上门',
                       'SF1234567890123', 0]),
             shop_row([773012345678901234, 'tb_buyer2', '李四', 13900139000, '北京市朝阳区建国路 8 号',
                       '帆布鞋', '¥12.30', (45359.5, S_TIME), '等待发货', None, None, 5]),
             shop_row(['6008467994782860597', 'tb_buyer3', '王五', '13700137000', '上海市浦东新区世纪大道 100 号',
                       '保温杯', '(12.50)', (45360, S_TIME), '退款成功', '买家要求退款'])]
    april = [header,
             shop_row(['6008467994782860600', 'tb_buyer4', '赵六', '13600136000', '广州市天河区体育西路 2 号',
                       '雨伞', (30, S_MONEY), (45383.25, S_TIME), '交易成功'])]
    return [('一月', march), ('二月', april)]


def connect():
    pipe = 'qh_fixtures_%d' % os.getpid()
    profile = tempfile.mkdtemp()
    proc = subprocess.Popen(['soffice', '--headless', '--invisible', '--norestore',
                             '-env:UserInstallation=file://' + profile,
                             '--accept=pipe,name=%s;urp;' % pipe])
    local = uno.getComponentContext()
    resolver = local.ServiceManager.createInstanceWithContext('com.sun.star.bridge.UnoUrlResolver', local)
    for _ in range(100):
        try:
            ctx = resolver.resolve('uno:pipe,name=%s;urp;StarOffice.ComponentContext' % pipe)
            break
        except Exception:
            time.sleep(0.2)
    desktop = ctx.ServiceManager.createInstanceWithContext('com.sun.star.frame.Desktop', ctx)
    return proc, profile, desktop


def prop(name, value):
    p = PropertyValue()
    p.Name = name
    p.Value = value
    return p


def save(desktop, source, target, filter_name, password=None):
    doc = desktop.loadComponentFromURL(uno.systemPathToFileUrl(source), '_blank', 0, (prop('Hidden', True),))
    doc.calculateAll()
    args = [prop('FilterName', filter_name), prop('Overwrite', True)]
    if password:
        args.append(prop('Password', password))
    doc.storeToURL(uno.systemPathToFileUrl(target), tuple(args))
    doc.close(True)


def main():
    only = sys.argv[1:]  # names of the files to make; none: all
    work = tempfile.mkdtemp()
    full, small, early = (os.path.join(work, n) for n in ('full.xlsx', 'small.xlsx', 'early.xlsx'))
    xlsx(full, customers(), FORMATS)
    xlsx(small, customers(long_texts=False), FORMATS)
    xlsx(early, [HEADER, [cell('A', '钱七', kind='str'), cell('F', 43896, F_DATE)]], FORMATS, date1904=True)
    shop = os.path.join(work, 'shop.xlsx')
    xlsx(shop, None, SHOP_FORMATS, sheets=shop_orders())
    made = [('lo-biff8.xls', full, 'MS Excel 97', None), ('lo-saved.xlsx', full, 'Calc MS Excel 2007 XML', None),
            ('lo-1904.xls', early, 'MS Excel 97', None), ('lo-password.xls', small, 'MS Excel 97', '123'),
            ('lo-shop-orders.xlsx', shop, 'Calc MS Excel 2007 XML', None),
            ('lo-shop-orders.xls', shop, 'MS Excel 97', None)]
    proc, profile, desktop = connect()
    try:
        for name, source, filter_name, password in made:
            if not only or name in only:
                save(desktop, source, os.path.join(HERE, name), filter_name, password=password)
    finally:
        try:
            desktop.terminate()
        except Exception:
            pass
        proc.wait(timeout=60)
        shutil.rmtree(profile, ignore_errors=True)
        shutil.rmtree(work, ignore_errors=True)


if __name__ == '__main__':
    main()
