<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="ru_RU">
<context>
    <name>Generic</name>
    <message>
        <source>1.Common</source>
        <translation>Общие</translation>
    </message>
    <message>
        <source>2.DataProcessing</source>
        <translation>Обработка данных</translation>
    </message>
    <message>
        <source>3.UI</source>
        <translation>Интерфейс</translation>
    </message>
    <message>
        <source>4.Meditation</source>
        <translation>Медитация</translation>
    </message>
    <message>
        <source>5.Concentration</source>
        <translation>Концентрация</translation>
    </message>
    <message>
        <source>6.VirtualDevices</source>
        <translation>Виртуальные устройства</translation>
    </message>
    <message>
        <source>VirtualDevices</source>
        <translation>Виртуальные устройства</translation>
    </message>
    <message>
        <source>Language</source>
        <translation>Язык</translation>
    </message>
    <message>
        <source>StartWithWindows</source>
        <translation>Запускать вместе с Windows</translation>
    </message>
    <message>
        <source>StartDeviceSearchOnStartup</source>
        <translation>Искать устройства при запуске</translation>
    </message>
    <message>
        <source>AdvancedSettings</source>
        <translation>Расширенные настройки</translation>
    </message>
    <message>
        <source>HPF</source>
        <translation>Фильтр верхних частот</translation>
    </message>
    <message>
        <source>LPF</source>
        <translation>Фильтр нижних частот</translation>
    </message>
    <message>
        <source>BSF</source>
        <translation>Режекторный фильтр</translation>
    </message>
    <message>
        <source>BSF2</source>
        <translation>Второй режекторный фильтр</translation>
    </message>
    <message>
        <source>HPFOrder</source>
        <translation>Порядок фильтра верхних частот</translation>
    </message>
    <message>
        <source>LPFOrder</source>
        <translation>Порядок фильтра нижних частот</translation>
    </message>
    <message>
        <source>UseFIR</source>
        <translation>Использовать каскадные фильтры</translation>
    </message>
    <message>
        <source>FullScreen</source>
        <translation>Полноэкранный режим</translation>
    </message>
    <message>
        <source>VisualYScale</source>
        <translation>Масштаб амплитуды</translation>
    </message>
    <message>
        <source>VisualXSeconds</source>
        <translation>Масштаб времени</translation>
    </message>
    <message>
        <source>VisualYOfflineScaleMKVPerMM</source>
        <translation>Масштаб амплитуды записей</translation>
    </message>
    <message>
        <source>VisualXOfflineMMPerSecond</source>
        <translation>Масштаб времени записей</translation>
    </message>
    <message>
        <source>VisualAntialiasing</source>
        <translation>Сглаживание</translation>
    </message>
    <message>
        <source>VisualRawGraphicMode</source>
        <translation>Режим необработанной графики</translation>
    </message>
    <message>
        <source>CheckForNewVersion</source>
        <translation>Проверять новые версии</translation>
    </message>
    <message>
        <source>ForcedVersionCheck</source>
        <translation>Показывать сообщение о новой версии</translation>
    </message>
    <message>
        <source>DeviceDebug</source>
        <translation>Виртуальные устройства</translation>
    </message>
    <message>
        <source>RecordRawEDFAlongside</source>
        <translation>Записывать также необработанный EDF</translation>
    </message>
    <message>
        <source>AllowCustomMontage</source>
        <translation>Разрешить пользовательские монтажи</translation>
    </message>
    <message>
        <source>ServiceAppMode</source>
        <translation>Сервисный режим</translation>
    </message>
    <message>
        <source>SyncRecords</source>
        <translation>Синхронизировать записи</translation>
    </message>
    <message>
        <source>MeditationChannels</source>
        <translation>Каналы медитации</translation>
    </message>
    <message>
        <source>MeditationLowThresholdHistory</source>
        <translation>История нижнего порога медитации</translation>
    </message>
    <message>
        <source>MeditationTopThresholdHistory</source>
        <translation>История верхнего порога медитации</translation>
    </message>
    <message>
        <source>MeditationSmoothing</source>
        <translation>Сглаживание медитации</translation>
    </message>
    <message>
        <source>MeditationLimitTo100</source>
        <translation>Ограничить медитацию до 100</translation>
    </message>
    <message>
        <source>MeditationMinFrequency</source>
        <translation>Нижняя частота медитации</translation>
    </message>
    <message>
        <source>MeditationMaxFrequency</source>
        <translation>Верхняя частота медитации</translation>
    </message>
    <message>
        <source>ConcentrationChannels</source>
        <translation>Каналы концентрации</translation>
    </message>
    <message>
        <source>ConcentrationLowThresholdHistory</source>
        <translation>История нижнего порога концентрации</translation>
    </message>
    <message>
        <source>ConcentrationTopThresholdHistory</source>
        <translation>История верхнего порога концентрации</translation>
    </message>
    <message>
        <source>ConcentrationSmoothing</source>
        <translation>Сглаживание концентрации</translation>
    </message>
    <message>
        <source>ConcentrationLimitTo100</source>
        <translation>Ограничить концентрацию до 100</translation>
    </message>
    <message>
        <source>SpectrumWindowSizeSeconds</source>
        <translation>Окно спектра</translation>
    </message>
    <message>
        <source>SpectrumWindowOverlapSeconds</source>
        <translation>Шаг окна спектра</translation>
    </message>
    <message>
        <source>SpectrumHammingWindowPercent</source>
        <translation>Доля окна Хэмминга</translation>
    </message>
    <message>
        <source>TessarineServer</source>
        <translation>Адрес облачной страницы</translation>
    </message>
    <message>
        <source>AllowMultipleDevices</source>
        <translation>Разрешить несколько устройств</translation>
    </message>
    <message>
        <source>MultipleDevices</source>
        <translation>Количество устройств</translation>
    </message>
    <message>
        <source>MentalStatesMax</source>
        <translation>Наибольшее число ментальных состояний</translation>
    </message>
    <message>
        <source>SignalType</source>
        <translation>Тип сигнала</translation>
    </message>
    <message>
        <source>GeneratorECGbpm</source>
        <translation>Частота сердечных сокращений</translation>
    </message>
    <message>
        <source>GeneratorECGHRV</source>
        <translation>Вариабельность сердечного ритма</translation>
    </message>
    <message>
        <source>GeneratorSamplingRate</source>
        <translation>Частота дискретизации</translation>
    </message>
    <message>
        <source>GeneratorBaseFrequency</source>
        <translation>Основная частота</translation>
    </message>
    <message>
        <source>GeneratorSecondFrequency</source>
        <translation>Вторая частота</translation>
    </message>
    <message>
        <source>GeneratorAmplitude</source>
        <translation>Амплитуда</translation>
    </message>
    <message>
        <source>GeneratorFrequencyIncrement</source>
        <translation>Прирост частоты на канал</translation>
    </message>
    <message>
        <source>GeneratorChannelNames</source>
        <translation>Имена каналов</translation>
    </message>
    <message>
        <source>EDFPath</source>
        <translation>Файл EDF</translation>
    </message>
    <message>
        <source>High pass filter</source>
        <translation>Фильтр верхних частот</translation>
    </message>
    <message>
        <source>Low pass filter</source>
        <translation>Фильтр нижних частот</translation>
    </message>
    <message>
        <source>Band stop filter</source>
        <translation>Режекторный фильтр</translation>
    </message>
    <message>
        <source>Secondary band stop filter</source>
        <translation>Второй режекторный фильтр</translation>
    </message>
    <message>
        <source>Hz</source>
        <translation>Гц</translation>
    </message>
    <message>
        <source>s</source>
        <translation>с</translation>
    </message>
    <message>
        <source>bpm</source>
        <translation>уд/мин</translation>
    </message>
    <message>
        <source>µV</source>
        <translation>мкВ</translation>
    </message>
    <message>
        <source>uV</source>
        <translation>мкВ</translation>
    </message>
    <message>
        <source>mkV/mm</source>
        <translation>мкВ/мм</translation>
    </message>
    <message>
        <source>mm/s</source>
        <translation>мм/с</translation>
    </message>
    <message>
        <source>Yes</source>
        <translation>Да</translation>
    </message>
    <message>
        <source>Ok</source>
        <translation>Да</translation>
    </message>
    <message>
        <source>No</source>
        <translation>Нет</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>Отмена</translation>
    </message>
    <message>
        <source>Cannot start because</source>
        <translation>Открытие программы невозможно, так как</translation>
    </message>
    <message>
        <source>this app is already running</source>
        <translation>это приложение уже запущено</translation>
    </message>
    <message>
        <source>these apps are already running</source>
        <translation>эти приложения уже запущены</translation>
    </message>
    <message>
        <source>Automontage</source>
        <translation>Автомонтаж</translation>
    </message>
    <message>
        <source>Updating UI</source>
        <translation>Обновление интерфейса</translation>
    </message>
    <message>
        <source>Updating music</source>
        <translation>Обновление музыки</translation>
    </message>
    <message>
        <source>Updating video</source>
        <translation>Обновление видео</translation>
    </message>
    <message>
        <source>Updating noise</source>
        <translation>Обновление шумов</translation>
    </message>
    <message>
        <source>Updating slides</source>
        <translation>Обновление слайдов</translation>
    </message>
    <message>
        <source> уже запущено.</source>
        <translation> уже запущено.</translation>
    </message>
    <message>
        <source>Loading UI</source>
        <translation>Загрузка интерфейса</translation>
    </message>
</context>
<context>
    <name>KelvoraLanguage</name>
    <message>
        <source>en_US</source>
        <translation>English</translation>
    </message>
    <message>
        <source>ru_RU</source>
        <translation>Русский</translation>
    </message>
</context>
<context>
    <name>GeneratorType</name>
    <message>
        <source>Sine</source>
        <translation>Синус</translation>
    </message>
    <message>
        <source>Saw</source>
        <translation>Пила</translation>
    </message>
    <message>
        <source>Random</source>
        <translation>Шум</translation>
    </message>
    <message>
        <source>Meander</source>
        <translation>Меандр</translation>
    </message>
    <message>
        <source>DoubleSine</source>
        <translation>Сумма двух синусов</translation>
    </message>
    <message>
        <source>ModulatedSine</source>
        <translation>Модулированный синус</translation>
    </message>
    <message>
        <source>ECG</source>
        <translation>ЭКГ</translation>
    </message>
</context>
<context>
    <name>Filesize</name>
    <message>
        <source>B</source>
        <translation>Б</translation>
    </message>
    <message>
        <source>KB</source>
        <translation>Кб</translation>
    </message>
    <message>
        <source>MB</source>
        <translation>Мб</translation>
    </message>
    <message>
        <source>GB</source>
        <translation>Гб</translation>
    </message>
    <message>
        <source>TB</source>
        <translation>Тб</translation>
    </message>
</context>
<context>
    <name>KelvoraModel</name>
    <message>
        <source>We recommend to upgrade to version</source>
        <translation>Рекомендуем обновить программу до версии</translation>
    </message>
    <message>
        <source>Current version</source>
        <translation>Текущая версия</translation>
    </message>
    <message>
        <source>is outdated.</source>
        <translation>устарела.</translation>
    </message>
    <message>
        <source>Would you like to upgrade now?</source>
        <translation>Обновить сейчас?</translation>
    </message>
    <message>
        <source>New version</source>
        <translation>Новая версия</translation>
    </message>
    <message>
        <source>Do not show this message again</source>
        <translation>Больше не показывать это сообщение</translation>
    </message>
    <message>
        <source>Применить настройки, рекомендованные для версии</source>
        <translation>Применить настройки, рекомендованные для версии</translation>
    </message>
    <message>
        <source>Рекомендованные настройки</source>
        <translation>Рекомендованные настройки</translation>
    </message>
    <message>
        <source>The processor</source>
        <translation>Процессор</translation>
    </message>
    <message>
        <source>has benchmark index</source>
        <translation>имеет индекс производительности</translation>
    </message>
    <message>
        <source>The least recommended benchmark index for CPUs is</source>
        <translation>Наименьший рекомендуемый индекс производительности процессора:</translation>
    </message>
    <message>
        <source>The graphics card</source>
        <translation>Видеокарта</translation>
    </message>
    <message>
        <source>The least recommended benchmark index for GPUs is</source>
        <translation>Наименьший рекомендуемый индекс производительности видеокарты:</translation>
    </message>
    <message>
        <source>User experience on this equipment can be compromised.</source>
        <translation>На этом оборудовании программа может работать медленно и с перебоями.</translation>
    </message>
    <message>
        <source>We suggest to upgrade your equipment or use another computer.</source>
        <translation>Рекомендуем обновить оборудование или использовать другой компьютер.</translation>
    </message>
    <message>
        <source>Equipment insufficient</source>
        <translation>Недостаточно мощное оборудование</translation>
    </message>
</context>
<context>
    <name>BackEnd</name>
    <message>
        <source>Download</source>
        <translation>Сохранение файла</translation>
    </message>
</context>
<context>
    <name>secondpage6</name>
    <message>
        <source>The user interface could not be loaded.</source>
        <translation>Не удалось загрузить интерфейс.</translation>
    </message>
    <message>
        <source>Restart the program; if this persists, check that nothing else uses port %1.</source>
        <translation>Перезапустите программу; если это повторится, проверьте, что порт %1 не занят другой программой.</translation>
    </message>
    <message>
        <source>Failed to connect to the server</source>
        <translation>Не удалось подключиться к серверу</translation>
    </message>
    <message>
        <source>Check your internet connection</source>
        <translation>Проверьте подключение к интернету</translation>
    </message>
    <message>
        <source>Reconnecting</source>
        <translation>Переподключение</translation>
    </message>
    <message>
        <source>Return</source>
        <translation>Назад</translation>
    </message>
    <message>
        <source>Loading</source>
        <translation>Загрузка</translation>
    </message>
</context>
<context>
    <name>EDFReader</name>
    <message>
        <source>Hz</source>
        <translation>Гц</translation>
    </message>
    <message>
        <source>Duration</source>
        <translation>Длительность</translation>
    </message>
    <message>
        <source>Channels</source>
        <translation>Каналы</translation>
    </message>
    <message>
        <source>Sampling rate</source>
        <translation>Частота дискретизации</translation>
    </message>
    <message>
        <source>Subject</source>
        <translation>Испытуемый</translation>
    </message>
    <message>
        <source>Start time</source>
        <translation>Время начала</translation>
    </message>
</context>
</TS>
