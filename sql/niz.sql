-- Local database of the panel: every table and column the program reads or writes.
-- Load into an empty database (the panel's default name is `niz`).
SET NAMES utf8mb4;

CREATE TABLE IF NOT EXISTS `main` (
  `autoinc`    INT NOT NULL AUTO_INCREMENT,
  `enable`     TINYINT NULL DEFAULT 1,
  `vivod`      TINYINT NULL DEFAULT 0,
  `chart`      TINYINT NULL DEFAULT 0,
  `localarhiv` TINYINT NULL DEFAULT 0,
  `number`     INT NULL,
  `slot`       INT NULL,
  `id`         INT NULL,
  `name`       VARCHAR(255) NULL,
  `formula`    VARCHAR(255) NULL DEFAULT 'x',
  `formula1`   VARCHAR(255) NULL,
  `value`      DOUBLE NULL,
  `datetime`   DATETIME NULL,
  `type`       INT NULL DEFAULT 0,
  `type_look`  VARCHAR(255) NULL,
  `ref`        INT NULL DEFAULT 0,
  `ref_enable` TINYINT NULL DEFAULT 0,
  `color0`     INT NULL DEFAULT 32768,
  `color1`     INT NULL DEFAULT 255,
  `min`        DOUBLE NULL DEFAULT 0,
  `max`        DOUBLE NULL DEFAULT 100,
  `ref_id`     INT NULL DEFAULT 0,
  `ref_minmax` DOUBLE NULL DEFAULT 0,
  `top`        INT NULL DEFAULT 0,
  `left`       INT NULL DEFAULT 0,
  `width`      INT NULL DEFAULT 60,
  `height`     INT NULL DEFAULT 20,
  `fontsize`   INT NULL DEFAULT 12,
  `alarm_min`  TINYINT NULL,
  `alarm_max`  TINYINT NULL,
  `alarm_dt`   TINYINT NULL,
  `alarm`      TINYINT NULL,
  `alarm_ref`  TINYINT NULL,
  `alarm_time` DATETIME NULL,
  PRIMARY KEY (`autoinc`),
  KEY `main_slot_number` (`slot`, `number`),
  KEY `main_id` (`id`),
  KEY `main_vivod_slot` (`vivod`, `slot`)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4;

CREATE TABLE IF NOT EXISTS `peremens` (
  `autoinc` INT NOT NULL AUTO_INCREMENT,
  `perem`   VARCHAR(64) NULL,
  `value`   DOUBLE NULL DEFAULT 0,
  `id`      INT NULL,
  PRIMARY KEY (`autoinc`)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4;

CREATE TABLE IF NOT EXISTS `formuls` (
  `autoinc` INT NOT NULL AUTO_INCREMENT,
  `formula` VARCHAR(255) NULL,
  PRIMARY KEY (`autoinc`)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4;

CREATE TABLE IF NOT EXISTS `dbtype` (
  `autoinc`     INT NOT NULL AUTO_INCREMENT,
  `number`      INT NULL,
  `description` VARCHAR(255) NULL,
  PRIMARY KEY (`autoinc`)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4;

CREATE TABLE IF NOT EXISTS `device_type` (
  `autoinc` INT NOT NULL AUTO_INCREMENT,
  `device`  VARCHAR(255) NULL,
  `count`   INT NULL DEFAULT 0,
  `dlina`   INT NULL DEFAULT 0,
  PRIMARY KEY (`autoinc`)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4;

CREATE TABLE IF NOT EXISTS `corzina` (
  `autoinc` INT NOT NULL AUTO_INCREMENT,
  `num`     INT NULL,
  `dev`     VARCHAR(255) NULL,
  PRIMARY KEY (`autoinc`)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4;

CREATE TABLE IF NOT EXISTS `object` (
  `autoinc`       INT NOT NULL AUTO_INCREMENT,
  `name`          VARCHAR(255) NULL,
  `id`            INT NULL,
  `password`      VARCHAR(64) NULL,
  `adminpass`     VARCHAR(64) NULL,
  `energy`        TINYINT NULL DEFAULT 0,
  `bkt7_enable`   TINYINT NULL DEFAULT 0,
  `bkt7_dt_start` DATETIME NULL,
  PRIMARY KEY (`autoinc`)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4;

CREATE TABLE IF NOT EXISTS `modem` (
  `autoinc`     INT NOT NULL AUTO_INCREMENT,
  `name`        VARCHAR(32) NULL,
  `device`      VARCHAR(255) NULL,
  `baudrate`    INT NULL DEFAULT 5,
  `databits`    INT NULL DEFAULT 0,
  `stopbits`    INT NULL DEFAULT 0,
  `parity`      INT NULL DEFAULT 0,
  `flowcontrol` INT NULL DEFAULT 0,
  `rtsdts`      TINYINT NULL DEFAULT 0,
  PRIMARY KEY (`autoinc`)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4;

CREATE TABLE IF NOT EXISTS `bkt7_sutki` (
  `autoinc` INT NOT NULL AUTO_INCREMENT,
  `dt`      DATETIME NULL,
  `V1`      DOUBLE NULL,
  `V2`      DOUBLE NULL,
  `BHP`     DOUBLE NULL,
  `BOC`     DOUBLE NULL,
  `sended`  TINYINT NULL DEFAULT 0,
  PRIMARY KEY (`autoinc`),
  KEY `bkt7_sutki_dt` (`dt`)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4;

CREATE TABLE IF NOT EXISTS `alarm` (
  `autoinc`  INT NOT NULL AUTO_INCREMENT,
  `alarm`    VARCHAR(255) NULL,
  `datetime` DATETIME NULL,
  `type`     INT NULL,
  `color`    INT NULL,
  PRIMARY KEY (`autoinc`),
  KEY `alarm_datetime` (`datetime`)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4;
