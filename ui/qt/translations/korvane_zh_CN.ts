<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<!-- The window's texts for the Chinese user language. The sources are the window's original texts
     (the template's, the title, the message) and English for the others. Every source
     text has its translation: the Qt tests fail on one that has none. -->
<TS version="2.1" language="zh_CN" sourcelanguage="zh_CN">
<context>
    <name>korvane</name>
    <message>
        <source>Test</source>
        <translation>Test</translation>
    </message>
    <message>
        <source>Search</source>
        <translation>Search</translation>
    </message>
    <message>
        <source>Machine</source>
        <translation>Machine</translation>
    </message>
    <message>
        <source>MAC</source>
        <translation>MAC</translation>
    </message>
    <message>
        <source>IP</source>
        <translation>IP</translation>
    </message>
    <message>
        <source>Mask</source>
        <translation>Mask</translation>
    </message>
    <message>
        <source>Gateway</source>
        <translation>Gateway</translation>
    </message>
    <message>
        <source>DNS</source>
        <translation>DNS</translation>
    </message>
    <message>
        <source>Change IP</source>
        <translation>Change IP</translation>
    </message>
    <message>
        <source>IP成功修改后设备会自动重启，大约需要五分钟。</source>
        <translation>IP成功修改后设备会自动重启，大约需要五分钟。</translation>
    </message>
    <message>
        <source>查找直接设备 Ver:%s</source>
        <translation>查找直接设备 Ver:%s</translation>
    </message>
    <message>
        <source>mask</source>
        <translation>mask</translation>
    </message>
    <message>
        <source>gateway</source>
        <translation>gateway</translation>
    </message>
    <message>
        <source>dns</source>
        <translation>dns</translation>
    </message>
    <message>
        <source>无法通信端口</source>
        <translation>无法通信端口</translation>
    </message>
    <message>
        <source>%1, part %2 of 4</source>
        <translation>%1，第 %2 段（共 4 段）</translation>
    </message>
</context>
</TS>
